#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/desktop/audio/Wav.h"
#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Speech output into a WAV file at the synthesiser's rate. The header is
// brought up to date after every chunk, so the file is complete at any
// moment, even when the app is killed.
class WavFileSink final : public SpeechSink {
public:
    explicit WavFileSink(std::filesystem::path path);

    void Open(int sampleRate) override;  // creates the file; throws when it cannot
    void Play(std::uint64_t utterance, std::span<const std::int16_t> samples) override;
    void Silence(std::uint64_t upTo) override;

private:
    void UpdateSizes();

    const std::filesystem::path path;
    std::mutex mutex;
    std::ofstream file;
    std::uint32_t dataBytes = 0;
    std::uint64_t silencedUpTo = 0;
};

}  // namespace tarvex
