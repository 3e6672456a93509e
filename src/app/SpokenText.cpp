/*
 * Trims, tests and lower-cases UTF-8 text one code point at a time, so that heard phrases can be
 * matched against the command list. CommandText combines these steps.
 */
#include "app/SpokenText.h"

#include <utf8proc.h>

#include <cstdint>

#include "platform/Utf8.h"

namespace tarvex {
namespace {

bool IsWhiteSpace(std::int32_t c) {
    if (c == CodePoint::Malformed) return false;
    // Unicode files these under control characters, so the separator categories below would miss
    // them.
    if ((c >= 0x09 && c <= 0x0d) || c == 0x85) return true;
    const utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

void AppendUtf8(std::string& out, utf8proc_int32_t c) {
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(c, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
    // These start values mean nothing found yet: text of white space alone leaves begin above end
    // and gives an empty view. For " a b ", begin becomes 1 and end 4, which gives "a b".
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = NextCodePoint(text, at);
        if (!IsWhiteSpace(c.value)) {
            if (begin == text.size()) begin = at;
            end = at + c.length;
        }
        at += c.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

bool HasContent(std::string_view text) { return !TrimWhiteSpace(text).empty(); }

// The result can differ in length from the text: the Kelvin sign, three bytes, becomes a one-byte
// k. Byte positions in one therefore need not fit the other.
std::string LowerInvariant(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = NextCodePoint(text, at);
        if (c.value == CodePoint::Malformed) {
            lower.append(text.substr(at, c.length));
        } else {
            AppendUtf8(lower, utf8proc_tolower(c.value));
        }
        at += c.length;
    }
    return lower;
}

std::string CommandText(std::string_view heard) {
    // Trimming comes first so that the marks stand at the very end: " Send it?! " becomes "send
    // it".
    std::string command = LowerInvariant(TrimWhiteSpace(heard));
    while (!command.empty() && (command.back() == '.' || command.back() == '!' || command.back() == '?'))
        command.pop_back();
    return command;
}

}  // namespace tarvex
