#include "device/ValidUtf8.h"

#include <cstddef>

namespace tarvex {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The bytes a sequence may continue with, after its lead byte. Only the
// second byte has a narrower range than 80..BF; it excludes overlong forms,
// surrogates and code points above U+10FFFF.
struct Lead {
    int continuations = -1;  // -1: the byte cannot start a sequence
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
};

Lead Classify(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {1};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

// Length of the sequence at `at` when well formed; otherwise zero, with
// `subpart` set to the length of the maximal ill-formed subpart (at least 1).
std::size_t WellFormedLength(std::string_view text, std::size_t at, std::size_t& subpart) {
    const auto lead = Classify(static_cast<unsigned char>(text[at]));
    std::size_t end = at + 1;
    int seen = 0;
    unsigned char low = lead.secondLow;
    unsigned char high = lead.secondHigh;
    while (seen < lead.continuations && end < text.size()) {
        const auto c = static_cast<unsigned char>(text[end]);
        if (c < low || c > high) break;
        low = 0x80;
        high = 0xBF;
        ++end;
        ++seen;
    }
    subpart = end - at;
    return seen == lead.continuations ? end - at : 0;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t runStart = 0;  // start of well-formed bytes not yet copied
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t subpart = 0;
        if (const auto length = WellFormedLength(text, at, subpart); length > 0) {
            at += length;
            continue;
        }
        out.append(text.substr(runStart, at - runStart));
        out.append(Replacement);
        at += subpart;
        runStart = at;
    }
    out.append(text.substr(runStart));
    return out;
}

}  // namespace tarvex
