#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tarvex {

// Mono 16-bit PCM audio.
struct PcmAudio {
    int sampleRate = 0;
    std::vector<std::int16_t> samples;

    double Seconds() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
};

// Decodes a RIFF WAVE image: integer PCM of 8, 16, 24 or 32 bits or IEEE
// float of 32 or 64 bits, any number of channels (mixed down), at its own
// rate. Throws std::runtime_error saying what is wrong.
PcmAudio DecodeWav(std::span<const std::uint8_t> bytes);

// The same for a file; the error names the file.
PcmAudio ReadWav(const std::filesystem::path& path);

// Writes a 16-bit mono PCM WAV file. Throws std::runtime_error on failure.
void WriteWav(const std::filesystem::path& path, const PcmAudio& audio);

// The 44-byte header of a 16-bit mono PCM WAV file holding dataBytes of samples.
inline constexpr std::uint32_t WavHeaderBytes = 44;
inline constexpr std::uint32_t WavRiffSizeAt = 4;
inline constexpr std::uint32_t WavDataSizeAt = 40;
std::array<char, WavHeaderBytes> WavHeader(int sampleRate, std::uint32_t dataBytes);
// The data size of that many samples; throws when a WAV file cannot hold them.
std::uint32_t WavDataBytes(std::size_t samples);

}  // namespace tarvex
