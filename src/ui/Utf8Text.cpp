/*
 * Steps through UTF-8 text with utf8proc, to test it for blankness or cut it to a UTF-16 length.
 * Both loops advance by the result of Next, which is at least 1, so they end on malformed input
 * too.
 */
#include "ui/Utf8Text.h"

#include <utf8proc.h>

#include <cstddef>

namespace tarvex {
namespace {

// Tab, line feed, U+0085 and their like are control characters, in none of the separator
// categories, so they are named one by one.
bool IsSpace(utf8proc_int32_t c) {
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85) return true;
    const utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// Reads the code point at text[at]; a malformed byte counts as one character.
utf8proc_ssize_t Next(std::string_view text, std::size_t at, utf8proc_int32_t& c) {
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n > 0) return n;
    c = -1;
    return 1;
}

}  // namespace

bool IsBlank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        utf8proc_int32_t c = 0;
        at += static_cast<std::size_t>(Next(text, at, c));
        // A malformed byte, reported as -1, counts as content.
        if (c < 0 || !IsSpace(c)) return false;
    }
    return true;
}

std::string FirstUtf16Units(std::string_view text, int maxUnits) {
    int units = 0;
    for (std::size_t at = 0; at < text.size();) {
        utf8proc_int32_t c = 0;
        const auto n = static_cast<std::size_t>(Next(text, at, c));
        units += c > 0xFFFF ? 2 : 1;
        // With a limit of 2, "a" and U+1F600 reach 3 units, so only "a" is returned.
        if (units > maxUnits) return std::string(text.substr(0, at));
        at += n;
    }
    return std::string(text);
}

}  // namespace tarvex
