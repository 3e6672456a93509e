#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/SpeechRecognizerPlatform.h"
#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Who else is using the microphone's air: the app's own dictation holds the
// microphone during a listening turn, and speech output fills the room while
// an answer is read aloud (and for a moment after, while it echoes). The
// voice-command service is deaf during dictation, so it never takes dictated
// words for commands; while the app speaks it hears through the echo
// canceller, whose reference (what the speakers play, when) is kept here.
// Safe from any thread.
class MicrophoneUse {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds EchoTail{300};
    // Dictation starts its next turn within this after the last one ended.
    static constexpr std::chrono::milliseconds TurnGap{600};

    // Dictation has the microphone, in a turn or between two.
    bool Dictating(Clock::time_point now = Clock::now()) const;
    // The app's own voice fills the room.
    bool Sounding(Clock::time_point now = Clock::now()) const;

    void TurnStarted() { turnRunning = true; }
    void TurnEnded(Clock::time_point now = Clock::now());
    // Audio of this length is on its way to the speakers, after what is
    // queued; `echoReference` is that audio at 16 kHz, when it is known.
    void Speaking(std::chrono::nanoseconds length, Clock::time_point now = Clock::now(),
                  std::span<const std::int16_t> echoReference = {});
    void Silenced(Clock::time_point now = Clock::now());
    // What the speakers played during the `count` 16 kHz samples up to `end`,
    // silence where nothing played; what played before is forgotten.
    std::vector<std::int16_t> PlayedBefore(std::size_t count, Clock::time_point end);

private:
    std::atomic<bool> turnRunning{false};
    mutable std::mutex mutex;
    Clock::time_point speakingUntil{};
    Clock::time_point turnEndedAt{};
    std::deque<std::int16_t> reference;  // 16 kHz, from referenceStart on
    Clock::time_point referenceStart{};
};

// The speech recognizer, telling `use` when its listening turns run.
class SharedMicrophoneRecognizer final : public SpeechRecognizerPlatform {
public:
    SharedMicrophoneRecognizer(SpeechRecognizerPlatform& real, MicrophoneUse& use) : real(real), use(use) {}

    std::shared_ptr<Activity> CurrentActivity() override { return real.CurrentActivity(); }
    bool IsRecognitionAvailable(Activity& context) override { return real.IsRecognitionAvailable(context); }
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity& context) override;

private:
    SpeechRecognizerPlatform& real;
    MicrophoneUse& use;
};

// The speech sink, telling `use` how long what it was given will sound.
class SpeakingSink final : public SpeechSink {
public:
    SpeakingSink(SpeechSink& real, MicrophoneUse& use) : real(real), use(use) {}

    void Open(int sampleRate) override;
    void Prepare() override { real.Prepare(); }
    void Play(std::uint64_t utterance, std::span<const std::int16_t> samples) override;
    void Finish(std::uint64_t utterance) override { real.Finish(utterance); }
    void Silence(std::uint64_t upTo) override;
    bool Audible() const override { return real.Audible(); }

private:
    SpeechSink& real;
    MicrophoneUse& use;
    std::atomic<int> rate{0};
    std::atomic<std::uint64_t> silencedUpTo{0};
};

}  // namespace tarvex
