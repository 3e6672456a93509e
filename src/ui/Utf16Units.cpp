/*
 * Cuts UTF-8 text by counting UTF-16 units one code point at a time.
 */
#include "ui/Utf16Units.h"

#include <cstddef>

#include "platform/Utf8.h"

namespace tarvex {

std::string FirstUtf16Units(std::string_view text, int maxUnits) {
    int units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = NextCodePoint(text, at);
        // U+1F600 needs a surrogate pair, so "a" and it make three units.
        units += c.value > 0xFFFF ? 2 : 1;
        if (units > maxUnits) return std::string(text.substr(0, at));
        at += c.length;
    }
    return std::string(text);
}

}  // namespace tarvex
