// The pronunciation rewrite of an answer before it is spoken; answers come
// from the service, so any bytes, valid UTF-8 or not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/Pronounce.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tarvex::Pronouncer pronouncer;  // compiled once, as the app does
    (void)pronouncer.ForSpeech(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
