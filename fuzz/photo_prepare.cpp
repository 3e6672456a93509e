// A photo as it comes with a question: its headers are weighed, then it is
// decoded and prepared for the recognizer. The input is the JPEG.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "photo/PhotoReader.h"
#include "photo/JpegBounds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view jpeg(reinterpret_cast<const char*>(data), size);
    (void)tarvex::server::JpegDecodingCost(jpeg);
    auto grey = tarvex::server::PrepareForReading(jpeg);
    if (grey && grey->pixels.size() != static_cast<std::size_t>(grey->width) * static_cast<std::size_t>(grey->height))
        __builtin_trap();
    return 0;
}
