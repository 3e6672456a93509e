#include "engines/SpokenNumbers.h"

#include <array>
#include <optional>
#include <sstream>
#include <vector>

#include "Text.h"

namespace tarvex::server {

namespace {

constexpr std::array<std::string_view, 20> Units = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> Tens = {"twenty", "thirty",  "forty",  "fifty",
                                                  "sixty",  "seventy", "eighty", "ninety"};

std::optional<int> UnitValue(const std::string& word) {
    for (std::size_t i = 0; i < Units.size(); ++i)
        if (Units[i] == word) return static_cast<int>(i);
    return std::nullopt;
}

std::optional<int> TensValue(const std::string& word) {
    for (std::size_t i = 0; i < Tens.size(); ++i)
        if (Tens[i] == word) return static_cast<int>(20 + 10 * i);
    return std::nullopt;
}

// Reads spoken numbers from a list of lower-case words.
class Reader {
public:
    explicit Reader(const std::vector<std::string>& words) : words(words) {}

    // A number starting at word `at`, in digits, and how many words it took.
    std::optional<std::string> Number(std::size_t& at) const {
        std::size_t i = at;
        const auto whole = Whole(i);
        if (!whole) return std::nullopt;
        std::string digits = std::to_string(*whole);
        if (Is(i, "point") && Digit(i + 1)) {
            digits += '.';
            for (++i; Digit(i); ++i) digits += std::to_string(*Digit(i));
        }
        at = i;
        return digits;
    }

    // A code spelled out: letters then digits, "e zero seven" (e07), "e c one
    // four" (ec14), or digits led by a zero, "zero zero one" (001). At least
    // two digits, none of them the start of a larger number, so "e four
    // eighty" is a letter and 480. Starts where a run of letters starts, or
    // at the last letter of a run too long to be a code's: "h m i e zero
    // seven" is the HMI and e07.
    std::optional<std::string> Code(std::size_t& at) const {
        std::size_t start = at;
        while (start > 0 && IsLetter(start - 1)) --start;
        std::size_t i = at;
        std::string code;
        for (; IsLetter(i); ++i) code += words[i];
        bool lastOfLong = i == at + 1 && i - start > 3;
        if (start != at && !lastOfLong) return std::nullopt;
        if (code.size() > 3 || (code.empty() && !Is(i, "zero"))) return std::nullopt;
        std::size_t digits = 0;
        for (; Digit(i); ++i, ++digits) code += std::to_string(*Digit(i));
        if (digits < 2 || StartsANumber(i)) return std::nullopt;
        at = i;
        return code;
    }

    // A PLC's hexadecimal word as its manuals write it: "sixteen hash eight
    // zero one two" (16#8012), "zero x eight zero one two" (0x8012).
    std::optional<std::string> PlcCode(std::size_t& at) const {
        std::size_t i = at;
        std::string code;
        if (Is(i, "sixteen") && (Is(i + 1, "hash") || Is(i + 1, "pound") || Is(i + 1, "sharp"))) {
            code = "16#";
        } else if (Is(i, "zero") && Is(i + 1, "x")) {
            code = "0x";
        } else {
            return std::nullopt;
        }
        i += 2;
        std::size_t digits = 0;
        for (; HexDigit(i); ++i, ++digits) code += *HexDigit(i);
        if (digits == 0) return std::nullopt;
        at = i;
        return code;
    }

private:
    std::optional<char> HexDigit(std::size_t i) const {
        if (const auto d = Digit(i)) return static_cast<char>('0' + *d);
        if (i < words.size() && words[i].size() == 1 && words[i][0] >= 'a' && words[i][0] <= 'f') {
            return static_cast<char>(words[i][0] - 'a' + 'A');
        }
        return std::nullopt;
    }
    bool IsLetter(std::size_t i) const {
        return i < words.size() && words[i].size() == 1 && words[i][0] >= 'a' && words[i][0] <= 'z';
    }
    bool StartsANumber(std::size_t i) const {
        if (i >= words.size()) return false;
        const auto unit = UnitValue(words[i]);
        return (unit && *unit >= 10) || TensValue(words[i]) || Is(i, "hundred") || Is(i, "thousand") || Is(i, "point");
    }
    bool Is(std::size_t i, std::string_view word) const { return i < words.size() && words[i] == word; }
    std::optional<int> Digit(std::size_t i) const {
        if (i >= words.size()) return std::nullopt;
        const auto v = UnitValue(words[i]);
        return v && *v < 10 ? v : std::nullopt;
    }

    // 0 to 99: "seven", "fourteen", "forty", "forty two".
    std::optional<int> Small(std::size_t& i) const {
        if (i >= words.size()) return std::nullopt;
        if (const auto unit = UnitValue(words[i])) {
            ++i;
            return unit;
        }
        const auto tens = TensValue(words[i]);
        if (!tens) return std::nullopt;
        ++i;
        if (const auto d = Digit(i); d && *d > 0) {
            ++i;
            return *tens + *d;
        }
        return tens;
    }

    // "two hundred and eight", "three thousand", and hundreds said in pairs as
    // readings are: "four eighty" (480), "seventeen fifty" (1750).
    std::optional<int> Whole(std::size_t& i) const {
        auto first = Small(i);
        if (!first) return std::nullopt;
        int value = *first;
        if (Is(i, "thousand") && value > 0) {
            ++i;
            value *= 1000;
            std::size_t j = i;
            if (const auto rest = Hundreds(j)) {
                value += *rest;
                i = j;
            }
            return value;
        }
        if (Is(i, "hundred") && value > 0) {
            ++i;
            return value * 100 + Tail(i).value_or(0);
        }
        if (value > 0 && i < words.size() && TensValue(words[i])) return value * 100 + *Small(i);
        return value;
    }

    // What may follow "thousand": "two hundred and five", "and five", "five".
    std::optional<int> Hundreds(std::size_t& i) const {
        std::size_t j = i;
        const auto lead = Small(j);
        if (lead && *lead > 0 && Is(j, "hundred")) {
            i = j + 1;
            return *lead * 100 + Tail(i).value_or(0);
        }
        return Tail(i);
    }

    // What may follow "hundred": "and eight", "eight", "twenty five".
    std::optional<int> Tail(std::size_t& i) const {
        std::size_t j = Is(i, "and") ? i + 1 : i;
        const auto rest = Small(j);
        if (!rest || *rest == 0) return std::nullopt;
        i = j;
        return rest;
    }

    const std::vector<std::string>& words;
};

// Spoken prefixes and units the reading notes know by their short forms.
std::optional<std::string> UnitFor(const std::vector<std::string>& words, std::size_t& i) {
    const std::string& w = words[i];
    const bool nextIsOhms = i + 1 < words.size() && (words[i + 1] == "ohms" || words[i + 1] == "ohm");
    if (w == "kilo" && nextIsOhms) {
        i += 2;
        return "k ohms";
    }
    if (w == "kilohm" || w == "kilohms" || w == "kiloohm" || w == "kiloohms") {
        ++i;
        return "k ohms";
    }
    if (w == "milliamp" || w == "milliamps" || w == "milliampere" || w == "milliamperes") {
        ++i;
        return "mA";
    }
    return std::nullopt;
}

}  // namespace

std::string WithDigits(std::string_view text) {
    std::vector<std::string> original;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) original.push_back(w);
    std::vector<std::string> lower;
    for (const auto& w : original) lower.push_back(FoldCase(w));

    const Reader reader(lower);
    std::string out;
    for (std::size_t i = 0; i < lower.size();) {
        std::string piece;
        if (auto plc = reader.PlcCode(i)) {
            piece = *plc;
        } else if (auto code = reader.Code(i)) {
            piece = *code;
        } else if (auto number = reader.Number(i)) {
            piece = *number;
        } else if (auto unit = UnitFor(lower, i)) {
            piece = *unit;
        } else {
            piece = original[i++];
        }
        out += (out.empty() ? "" : " ") + piece;
    }
    return out;
}

}  // namespace tarvex::server
