#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Returns the text with every ill-formed UTF-8 sequence replaced by U+FFFD,
// one replacement per maximal ill-formed subpart, as Unicode recommends.
// Well-formed text comes back unchanged. Answers from the service are
// outside input: one stray byte must not cost the technician the answer.
std::string ValidUtf8(std::string_view text);

}  // namespace tarvex
