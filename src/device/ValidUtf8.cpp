#include "device/ValidUtf8.h"

#include <cstddef>

#include "platform/Utf8.h"

namespace tarvex {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t runStart = 0;  // start of well-formed bytes not yet copied
    for (std::size_t at = 0; at < text.size();) {
        // Answers are mostly ASCII, which is always well formed.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const CodePoint c = NextCodePoint(text, at);
        if (c.value == CodePoint::Malformed) {
            out.append(text.substr(runStart, at - runStart));
            out.append(Replacement);
            runStart = at + c.length;
        }
        at += c.length;
    }
    out.append(text.substr(runStart));
    return out;
}

}  // namespace tarvex
