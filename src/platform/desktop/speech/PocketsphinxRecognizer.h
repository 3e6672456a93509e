#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/SpeechRecognizerPlatform.h"
#include "platform/desktop/audio/VoiceFrontEnd.h"
#include "platform/desktop/speech/AudioInput.h"
#include "platform/desktop/speech/PocketsphinxDecoder.h"

namespace tarvex {

class Endpointer;

// A speech recognizer on pocketsphinx that behaves like Android's: each
// StartListening opens the microphone for one turn, partial hypotheses come
// while speech goes on, and the turn ends with a result after the intent's
// silence length, or with an Android error code. The noise front end cleans
// the audio before the decoder hears it, and its voice decisions end the turn. Its calls come on the UI
// thread; the turn runs on its own thread and posts every listener callback
// back to the UI thread.
class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    using AudioOpener = std::function<std::unique_ptr<AudioInput>()>;

    // The UI thread must outlive the recognizer.
    PocketsphinxRecognizer(Activity& uiThread, std::unique_ptr<PocketsphinxDecoder> decoder,
                           std::unique_ptr<NoiseProcessor> noiseProcessor, AudioOpener openAudio,
                           double noSpeechTimeoutSeconds);
    ~PocketsphinxRecognizer() override;

    void SetRecognitionListener(std::shared_ptr<RecognitionListener> listener) override;
    void StartListening(const RecognizerIntent& intent) override;
    void StopListening() override;
    void Destroy() override;

private:
    struct Turn {
        bool partialResults = false;
        std::size_t completeSilenceSamples = 0;
    };
    struct Outcome {
        std::int32_t error = 0;  // 0: a result
        std::string text;
    };
    // Posted callbacks reach the listener through this, so they find it gone
    // once the recognizer is destroyed. UI thread only.
    struct ListenerSlot {
        std::shared_ptr<RecognitionListener> listener;
    };

    static Turn TurnFrom(const RecognizerIntent& intent);
    void Work();
    void RunTurn(const Turn& turn);
    std::optional<Outcome> Listen(const Turn& turn);
    bool HearsSpeech(const Endpointer& endpointer, const std::vector<bool>& voice);
    void OfferPartial(std::string& lastPartial);
    void WaitForPace(double pace, std::chrono::steady_clock::time_point began, std::size_t consumed);
    void Deliver(std::function<void(RecognitionListener&)> call);
    void StopWorker();

    Activity& uiThread;
    std::unique_ptr<PocketsphinxDecoder> decoder;  // the turn thread's while a turn runs
    VoiceFrontEnd frontEnd;                        // the turn thread's
    AudioOpener openAudio;
    std::size_t noSpeechSamples;
    std::shared_ptr<ListenerSlot> slot = std::make_shared<ListenerSlot>();

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Turn> requested;
    bool turnActive = false;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> quitting{false};
    std::thread worker;
};

}  // namespace tarvex
