// A WAV file played as the microphone (--speech-input, --glasses-input): any
// RIFF the user names, decoded, mixed down and resampled for the recognizer.
// The same reader serves the speech file the app writes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/desktop/speech/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)tarvex::DecodeSpeechWav(std::span<const std::uint8_t>(data, size));
    } catch (const std::runtime_error&) {
        // A clear refusal is the expected answer to a broken file.
    }
    return 0;
}
