#include "platform/Utf8.h"

namespace tarvex {
namespace {

// What a lead byte promises. Only the second byte can have a narrower range
// than 80..BF: that is what rules out overlong forms, surrogates and code
// points above U+10FFFF.
struct Lead {
    int continuations = -1;  // -1: the byte cannot start a sequence
    std::int32_t bits = 0;   // the code point bits the lead byte carries
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
};

Lead Classify(unsigned char b) {
    if (b < 0x80) return {0, b};
    if (b >= 0xC2 && b <= 0xDF) return {1, b & 0x1F};
    if (b == 0xE0) return {2, b & 0x0F, 0xA0, 0xBF};
    if (b == 0xED) return {2, b & 0x0F, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2, b & 0x0F};
    if (b == 0xF0) return {3, b & 0x07, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, b & 0x07};
    if (b == 0xF4) return {3, b & 0x07, 0x80, 0x8F};
    return {};
}

}  // namespace

CodePoint NextCodePoint(std::string_view text, std::size_t at) {
    const Lead lead = Classify(static_cast<unsigned char>(text[at]));
    if (lead.continuations < 0) return {};
    std::int32_t value = lead.bits;
    std::size_t end = at + 1;
    unsigned char low = lead.secondLow;
    unsigned char high = lead.secondHigh;
    for (int seen = 0; seen < lead.continuations; ++seen, ++end) {
        if (end >= text.size()) return {CodePoint::Malformed, end - at};
        const auto c = static_cast<unsigned char>(text[end]);
        if (c < low || c > high) return {CodePoint::Malformed, end - at};
        value = (value << 6) | (c & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {value, end - at};
}

}  // namespace tarvex
