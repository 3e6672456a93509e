#pragma once

#include <cstdint>
#include <mutex>

#include "platform/DiagnosticLog.h"
#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Plays speech on the default audio device through SDL2's audio queue.
// The device is looked for when speech is about to play, not before: an app
// that says nothing keeps SDL's audio (and its search for cards) down. A
// device that went away is looked for again at the next speech. Without a
// device the samples are dropped after one warning, so speech still runs its
// course (and tests see the same synthesis) on a machine without sound.
class SdlSpeechSink final : public SpeechSink {
public:
    explicit SdlSpeechSink(DiagnosticLog& log);
    ~SdlSpeechSink() override;
    SdlSpeechSink(const SdlSpeechSink&) = delete;
    SdlSpeechSink& operator=(const SdlSpeechSink&) = delete;

    void Open(int sampleRate) override;
    void Prepare() override;
    void Play(std::uint64_t utterance, std::span<const std::int16_t> samples) override;
    void Finish(std::uint64_t utterance) override;
    void Silence(std::uint64_t upTo) override;
    bool Audible() const override { return HasDevice(); }

    bool HasDevice() const;
    // Whether SDL's audio is held for speech (a device open, or a failed
    // look not yet let go).
    bool HoldsAudio() const;
    // Bytes waiting in the device's queue, not yet handed to the hardware.
    std::uint32_t QueuedBytes() const;

private:
    void CloseDevice();  // with `mutex` held

    DiagnosticLog& log;
    mutable std::mutex mutex;
    int sampleRate = 0;
    bool holding = false;      // SDL audio is held for this sink
    bool letGo = false;        // a look failed: release the hold off the main thread
    bool warned = false;       // that speech is not heard, once per run
    std::uint32_t device = 0;  // 0: no device
    std::uint64_t silencedUpTo = 0;
};

}  // namespace tarvex
