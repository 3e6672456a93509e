#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Text as the technician says or types it, compared the way the app compares
// spoken phrases. White space is Unicode white space (the ASCII controls tab
// to carriage return, U+0085, and the space, line and paragraph separators);
// lower case is the simple, culture-invariant mapping of each code point.
// Bytes that are not well-formed UTF-8 are kept as they are and count as
// neither white space nor letters.

// The text without white space at either end.
std::string_view TrimWhiteSpace(std::string_view text);

// Whether the text holds anything other than white space.
bool HasContent(std::string_view text);

std::string LowerInvariant(std::string_view text);

// What a heard phrase is compared as: trimmed, lower-cased, and without the
// '.', '!' and '?' a recognizer puts at the end of a sentence.
std::string CommandText(std::string_view heard);

}  // namespace tarvex
