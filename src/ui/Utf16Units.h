#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// The longest start of the UTF-8 text that fits in maxUnits UTF-16 code
// units, the unit on-screen keyboards count their limits in. A character that
// needs two units is kept whole or left out, never split; a malformed step of
// NextCodePoint counts as one unit, the U+FFFD it would be shown as.
std::string FirstUtf16Units(std::string_view text, int maxUnits);

}  // namespace tarvex
