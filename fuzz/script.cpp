// The headless mode's script: a file or standard input given by the user.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarvex::ParseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
