#include "ui/Utf16Units.h"

#include <utf8proc.h>

#include <cstddef>

namespace tarvex {

std::string FirstUtf16Units(std::string_view text, int maxUnits) {
    int units = 0;
    for (std::size_t at = 0; at < text.size();) {
        utf8proc_int32_t c = 0;
        auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
        const utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        units += n > 0 && c > 0xFFFF ? 2 : 1;
        if (units > maxUnits) return std::string(text.substr(0, at));
        at += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
    return std::string(text);
}

}  // namespace tarvex
