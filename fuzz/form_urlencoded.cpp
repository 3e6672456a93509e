// A URL-encoded request body as any client may send it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarvex::server::DecodeUrlEncoded(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
