/*
 * Gathers a whole synthesis in memory before anything is resampled or written, so a synthesis that
 * throws leaves the target file untouched.
 */
#include "platform/desktop/tts/SpeechToWav.h"

#include "platform/desktop/audio/Resample.h"
#include "platform/desktop/tts/Espeak.h"

namespace tarvex {

PcmAudio SynthesizeSpeech(std::string_view text) {
    PcmAudio audio{EspeakSampleRate(), {}};
    // This handler never asks to stop, so the result carries no news and is ignored.
    EspeakSynthesize(text, [&audio](std::span<const std::int16_t> samples) {
        audio.samples.insert(audio.samples.end(), samples.begin(), samples.end());
        return true;
    });
    return audio;
}

void SpeakToWav(std::string_view text, const std::filesystem::path& path, int sampleRate) {
    WriteWav(path, Resample(SynthesizeSpeech(text), sampleRate));
}

}  // namespace tarvex
