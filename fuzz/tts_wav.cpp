// The speech file read back (tests and --speech-output checks).
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "TempFile.h"
#include "platform/desktop/tts/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)tarvex::ReadWav(FuzzFile(data, size));
    } catch (const std::runtime_error&) {
        // A clear refusal is the expected answer to a broken file.
    }
    return 0;
}
