#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Number of code points; the text must be valid UTF-8.
std::size_t CountCodePoints(std::string_view text);

// Removes Unicode white space (and C0 controls) from both ends.
std::string TrimText(std::string_view text);

// Case-folded, composed form used to compare names with letter case aside.
std::string FoldCase(std::string_view text);

// True when the text holds a control character (tab, newline, C0, C1, DEL).
bool HasControlCharacters(std::string_view text);

// True when the text holds a mark that changes the direction of the text
// around it (LRM, RLM, ALM, the embeddings, overrides and isolates): in a
// name it can make a list print in another order than it holds.
bool HasBidiControls(std::string_view text);

// The first max code points of a valid UTF-8 text.
std::string TruncateCodePoints(std::string_view text, std::size_t max);

// The text as one line that is safe to print on a terminal: a backslash
// becomes \\, tab, newline and carriage return \t, \n and \r, any other
// control character (C0, DEL, C1) or direction mark \u followed by four hex digits, and a
// byte that is not valid UTF-8 \x and two hex digits.
std::string EscapeControls(std::string_view text);

// The words of a valid UTF-8 text, case-folded: runs of letters and digits.
// An apostrophe inside a word is dropped ("won't" is "wont"), so speech and
// keyboards that write it differently give the same words.
std::vector<std::string> WordsOf(std::string_view text);

}  // namespace tarvex::server
