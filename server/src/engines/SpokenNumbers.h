#pragma once

#include <string>
#include <string_view>

namespace tarvex::server {

// The text with numbers said in words written in digits, and spoken unit
// prefixes shortened, so readings dictated by voice are understood like
// typed ones: "twenty four volts" -> "24 volts", "four point seven kilo ohms"
// -> "4.7 k ohms", "four eighty volts" -> "480 volts", "twelve milliamps" ->
// "12 mA", and codes spelled out written as codes: "e zero seven" -> "e07",
// "sixteen hash eight zero one two" -> "16#8012". Words are separated by single spaces in the result; everything
// else is kept as it was. For reading the text, not for showing or storing it.
std::string WithDigits(std::string_view text);

}  // namespace tarvex::server
