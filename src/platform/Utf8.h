#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvex {

// One step through UTF-8 text.
struct CodePoint {
    static constexpr std::int32_t Malformed = -1;
    std::int32_t value = Malformed;  // the code point, or Malformed
    std::size_t length = 1;          // bytes the step covers, at least 1
};

// The code point that starts at byte `at` (below text.size()). Bytes that are
// not well-formed UTF-8 (a stray continuation, an overlong form, a surrogate,
// a value above U+10FFFF, a cut-off sequence) make one Malformed step over the
// maximal ill-formed subpart, so each bad spot is one unit however it is cut:
// the rule Unicode gives for replacing bad bytes with U+FFFD.
CodePoint NextCodePoint(std::string_view text, std::size_t at);

}  // namespace tarvex
