#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvex {

// Audio as the recognizer takes it: 16 kHz, mono, signed 16-bit.
inline constexpr int SpeechSampleRate = 16000;

// A WAV image as speech audio: any layout the audio library decodes, mixed
// down and resampled. Throws std::runtime_error saying what is wrong.
std::vector<std::int16_t> DecodeSpeechWav(std::span<const std::uint8_t> bytes);

// The same for a file; the error names the file.
std::vector<std::int16_t> LoadSpeechWav(const std::string& path);

}  // namespace tarvex
