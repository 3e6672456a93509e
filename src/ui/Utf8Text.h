#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// True when the text holds nothing but white space (Unicode spaces and line
// separators included), or nothing at all.
bool IsBlank(std::string_view text);

// The longest start of the text that fits in maxUnits UTF-16 code units, the
// unit the on-screen keyboards count in. A character that needs two units is
// kept whole or left out, never split.
std::string FirstUtf16Units(std::string_view text, int maxUnits);

}  // namespace tarvex
