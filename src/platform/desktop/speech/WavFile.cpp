/*
 * Turns WAV bytes or a WAV file into recognizer samples: decode first, then resample to
 * SpeechSampleRate and keep just the samples.
 */
#include "platform/desktop/speech/WavFile.h"

#include "platform/desktop/audio/Resample.h"
#include "platform/desktop/audio/Wav.h"

namespace tarvex {

std::vector<std::int16_t> DecodeSpeechWav(std::span<const std::uint8_t> bytes) {
    return Resample(DecodeWav(bytes), SpeechSampleRate).samples;
}

std::vector<std::int16_t> LoadSpeechWav(const std::string& path) {
    return Resample(ReadWav(path), SpeechSampleRate).samples;
}

}  // namespace tarvex
