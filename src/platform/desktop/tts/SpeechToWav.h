#pragma once

#include <filesystem>
#include <string_view>

#include "platform/desktop/tts/WavFile.h"

namespace tarvex {

// The whole of a text as espeak-ng speaks it, at the synthesiser's own rate
// (22050 Hz). Runs on the calling thread. Throws std::runtime_error when
// espeak-ng cannot start.
PcmAudio SynthesizeSpeech(std::string_view text);

// Speaks a text into a 16-bit mono WAV file at `sampleRate`, resampled from
// the synthesiser's rate; 16 kHz is what speech recognisers expect.
void SpeakToWav(std::string_view text, const std::filesystem::path& path, int sampleRate = 16000);

}  // namespace tarvex
