#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/TtsEngine.h"
#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Text-to-speech through espeak-ng. The port's calls return at once; one
// worker thread synthesises the utterances in turn and hands the samples to
// the sink. A flushing Speak or a Stop cuts the current utterance within one
// synthesis chunk and silences the sink at once. The sink must outlive the
// engine.
class EspeakTtsEngine final : public TtsEngine {
public:
    explicit EspeakTtsEngine(SpeechSink& sink);
    ~EspeakTtsEngine() override;
    EspeakTtsEngine(const EspeakTtsEngine&) = delete;
    EspeakTtsEngine& operator=(const EspeakTtsEngine&) = delete;

    // Starts espeak-ng and opens the sink; throws when either fails. Reports
    // TtsSuccess to `onInit` from the worker thread.
    void Init(std::function<void(int status)> onInit) override;
    int Speak(std::string_view text, TtsQueueMode mode, std::string_view utteranceId) override;
    int Stop() override;
    void Shutdown() override;
    // Speaking from the moment text is given until its last samples have had
    // their time at the sink, which plays in real time.
    bool IsSpeaking() override;
    // Until IsSpeaking turns false by itself: 0 while text waits or is being
    // synthesised, infinity when nothing sounds.
    double SecondsUntilQuiet();
    bool Audible() override { return sink.Audible(); }

private:
    struct Utterance {
        std::uint64_t number = 0;
        std::string text;
    };

    void Run(std::function<void(int)> onInit);
    void Say(const Utterance& utterance);
    void CutAll();  // with `mutex` held
    void Sounding(std::uint64_t utterance, std::size_t samples);

    SpeechSink& sink;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Utterance> queue;
    std::uint64_t lastNumber = 0;
    bool started = false;
    bool stopping = false;
    std::uint64_t synthesising = 0;  // the utterance in synthesis, 0: none
    std::chrono::steady_clock::time_point soundsUntil{};
    // Utterances up to this number are cut; read by the worker mid-synthesis.
    std::atomic<std::uint64_t> cutUpTo{0};
    std::thread worker;
};

}  // namespace tarvex
