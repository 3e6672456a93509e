#pragma once

#include <cstdint>
#include <mutex>

#include "platform/DiagnosticLog.h"
#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Plays speech on the default audio device through SDL2's audio queue.
// Without a device the samples are dropped after one warning, so speech
// still runs its course (and tests see the same synthesis) on a machine
// without sound.
class SdlSpeechSink final : public SpeechSink {
public:
    explicit SdlSpeechSink(DiagnosticLog& log);
    ~SdlSpeechSink() override;
    SdlSpeechSink(const SdlSpeechSink&) = delete;
    SdlSpeechSink& operator=(const SdlSpeechSink&) = delete;

    void Open(int sampleRate) override;
    void Play(std::uint64_t utterance, std::span<const std::int16_t> samples) override;
    void Silence(std::uint64_t upTo) override;
    bool Audible() const override { return HasDevice(); }

    bool HasDevice() const;
    // Bytes waiting in the device's queue, not yet handed to the hardware.
    std::uint32_t QueuedBytes() const;

private:
    DiagnosticLog& log;
    mutable std::mutex mutex;
    bool audioStarted = false;  // SDL audio is up (it stays up until the process ends)
    std::uint32_t device = 0;   // 0: no device
    std::uint64_t silencedUpTo = 0;
};

}  // namespace tarvex
