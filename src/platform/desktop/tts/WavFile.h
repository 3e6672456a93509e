#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/desktop/tts/SpeechSink.h"

namespace tarvex {

// Mono 16-bit PCM audio.
struct PcmAudio {
    int sampleRate = 0;
    std::vector<std::int16_t> samples;

    double Seconds() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
};

// Writes a 16-bit mono PCM WAV file. Throws std::runtime_error on failure.
void WriteWav(const std::filesystem::path& path, const PcmAudio& audio);

// Reads a 16-bit mono PCM WAV file, skipping chunks other than "fmt " and
// "data". Throws std::runtime_error for anything else.
PcmAudio ReadWav(const std::filesystem::path& path);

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
