#include "photo/PhotoFindings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <regex>
#include <string_view>

namespace tarvex::server {

namespace {

// A code split by a display's gaps has at most this many pieces: "E 0 7".
constexpr std::size_t MostPieces = 3;
// How sure the recognizer must be of each piece of a code: texture read as
// letters comes with less, and an invented code is worse than none.
constexpr float CodeConfidence = 45;
// Ratings and part numbers sit beside their names, which vouch for them.
constexpr float RatingConfidence = 25;

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Without the punctuation a recognizer reads around a word ("F0004.", "(E07)").
std::string Bare(std::string_view text) {
    auto stray = [](char c) {
        return c == '.' || c == ',' || c == ':' || c == ';' || c == '(' || c == ')' || c == '[' || c == ']' ||
               c == '"' || c == '\'' || c == '|';
    };
    while (!text.empty() && stray(text.front())) text.remove_prefix(1);
    while (!text.empty() && stray(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The recognizer's usual confusions, taken back where only digits belong.
std::string FoldDigits(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c == 'O' || c == 'o') c = '0';
        if (c == 'I' || c == 'l' || c == '|') c = '1';
        if (c == ',') c = '.';
    }
    return folded;
}

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HasDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The letters fault codes start with on drives, PLCs and controllers,
// longest first so "ALM12" is not taken for A and "LM12". A single letter
// takes two digits at least: K1, Q2, F1 and L1 are device tags.
constexpr std::array<std::string_view, 24> CodeLetters = {"ALM", "ERR", "FLT", "AL", "ER", "EL", "OC", "OV",
                                                          "OU",  "UV",  "UU",  "OH", "GF", "LU", "OL", "PF",
                                                          "CF",  "UL",  "HL",  "E",  "F",  "A",  "C",  "H"};
constexpr std::string_view SingleLetters = "ACEFHLPUW";

// The text as a code when the whole of it looks like one: "F0004", "E.07",
// "AL-12", "OC1", "16#8012", "0x80A2", "#1234". The recognizer's O for 0
// and I or l for 1 are taken back in the digits.
std::optional<std::string> AsCode(const std::string& word) {
    if (word.size() < 3 || !HasDigit(word)) return std::nullopt;
    // Codes print their letters in capitals: a small l or o after the first
    // letter is a 1 or a 0 ("El2").
    std::string digits = word;
    auto digit = [&](std::size_t k) {
        return k < digits.size() && std::isdigit(static_cast<unsigned char>(digits[k]));
    };
    for (std::size_t k = 1; k < digits.size(); ++k) {
        if ((digits[k] == 'l' || digits[k] == 'o') && (digit(k - 1) || digit(k + 1)))
            digits[k] = digits[k] == 'l' ? '1' : '0';
    }
    std::string upper = Upper(digits);
    // A pound sign is how the recognizer reads a blurred E.
    if (upper.rfind("£", 0) == 0) upper.replace(0, std::string_view("£").size(), "E");
    // PLC status words in hexadecimal, with the recognizer's O for 0.
    auto hex = [](std::string rest, const char* form) -> std::optional<std::string> {
        std::replace(rest.begin(), rest.end(), 'O', '0');
        static const std::regex Hex("[0-9A-F]{3,8}");
        if (std::regex_match(rest, Hex)) return form + rest;
        return std::nullopt;
    };
    if (upper.rfind("16#", 0) == 0 || FoldDigits(upper.substr(0, 3)) == "16#") return hex(upper.substr(3), "16#");
    if (upper.size() > 2 && (upper[0] == '0' || upper[0] == 'O') && upper[1] == 'X') return hex(upper.substr(2), "0x");
    if (upper[0] == '#') {
        std::string rest = FoldDigits(upper.substr(1));
        if (Digits(rest) && rest.size() >= 2 && rest.size() <= 6) return "#" + rest;
        return std::nullopt;
    }
    // A display's 0 before C, V or H is the letter O: "0C1" is OC1.
    std::string lettered = upper;
    if (lettered.size() > 2 && lettered[0] == '0' &&
        std::string_view("CVHLU").find(lettered[1]) != std::string_view::npos)
        lettered[0] = 'O';
    for (std::string_view letters : CodeLetters) {
        if (lettered.compare(0, letters.size(), letters) != 0) continue;
        std::string rest = lettered.substr(letters.size());
        std::string separator;
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '.')) {
            separator = rest.substr(0, 1);
            rest.erase(0, 1);
        }
        rest = FoldDigits(rest);
        if (!Digits(rest) || rest.size() > 5) continue;
        if (letters.size() == 1) {
            if (SingleLetters.find(letters[0]) == std::string_view::npos || rest.size() < 2 || separator == "-")
                continue;
        } else if (separator == ".") {
            continue;
        }
        return std::string(letters) + separator + rest;
    }
    // Single letters the list above leaves to the tags: P, L, U, W.
    if (SingleLetters.find(lettered[0]) != std::string_view::npos) {
        std::string rest = lettered.substr(1);
        std::string separator;
        if (!rest.empty() && rest[0] == '.') {
            separator = ".";
            rest.erase(0, 1);
        }
        rest = FoldDigits(rest);
        if (Digits(rest) && rest.size() >= 2 && rest.size() <= 5) return lettered.substr(0, 1) + separator + rest;
    }
    return std::nullopt;
}

// A word that says a code follows: "ALARM 305", "ALM 1024", "FAULT F7011".
bool IsCodeWord(const std::string& word) {
    static constexpr std::array<std::string_view, 11> Words = {"FAULT", "ERROR", "ALARM", "CODE", "ERR",    "ALM",
                                                               "FLT",   "TRIP",  "AL",    "ER",   "WARNING"};
    const std::string upper = Upper(word);
    return std::find(Words.begin(), Words.end(), upper) != Words.end();
}

// Words next to each other on one line: the gap is under a character's height.
bool Neighbours(const PhotoWord& a, const PhotoWord& b) {
    int height = std::max(a.bottom - a.top, b.bottom - b.top);
    return a.line == b.line && b.left - a.right <= height;
}

Mark MarkOver(const PhotoText& text, const PhotoWord& first, const PhotoWord& last, const std::string& label) {
    double left = std::min(first.left, last.left);
    double right = std::max(first.right, last.right);
    double top = std::min(first.top, last.top);
    double bottom = std::max(first.bottom, last.bottom);
    double width = std::max(text.width, 1);
    double height = std::max(text.height, 1);
    return {std::round((left + right) / 2 * 1000 / width), std::round((top + bottom) / 2 * 1000 / height), label};
}

// What a rating is called on a plate or a label, before or after its number,
// and the order an answer names them in.
enum Rating { Volts, Power, Amps, Speed, Hertz, ServiceFactor, PowerFactor, Protection, Kilovolts, Breaker, Fuse };

struct Named {
    Rating rating;
    std::string said;
};

// A number as a plate prints it: "400", "230/400", "15,2", "28/14", "208-230/460".
const std::regex& NumberPattern() {
    static const std::regex pattern(R"((?:\d{1,4}-)?(\d{1,4}(?:\.\d{1,3})?(?:/\d{1,4}(?:\.\d{1,3})?)*))",
                                    std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

std::optional<std::string> AsNumber(const std::string& token) {
    std::string folded = FoldDigits(token);
    std::smatch match;
    if (!std::regex_match(folded, match, NumberPattern())) return std::nullopt;
    return match[1].str();
}

// The unit a name or a unit word stands for.
std::optional<Rating> UnitOf(const std::string& word) {
    static const std::vector<std::pair<std::vector<std::string_view>, Rating>> units = {
        {{"V", "VOLTS", "VOLT", "VAC", "VDC", "V~", "VOLTAGE", "VV"}, Volts},
        {{"KW", "HP"}, Power},
        {{"A", "AMPS", "AMP", "FLA", "AMPERES", "F.L.A"}, Amps},
        {{"RPM", "MIN-1", "R/MIN", "1/MIN", "MIN", "C/MIN"}, Speed},
        {{"HZ"}, Hertz},
        {{"SF", "S.F", "S.F.", "SE"}, ServiceFactor},
        {{"KV"}, Kilovolts},
    };
    const std::string upper = Upper(word);
    for (const auto& [names, rating] : units)
        if (std::find(names.begin(), names.end(), upper) != names.end()) return rating;
    // rpm's small r is often read as t, c, 1 or a bracket.
    if (upper.size() == 3 && upper.ends_with("PM") &&
        std::string_view("TC1({").find(upper[0]) != std::string_view::npos)
        return Speed;
    return std::nullopt;
}

std::string Said(Rating rating, const std::string& number, const std::string& unitWord) {
    switch (rating) {
        case Volts:
            return number + " V";
        case Power:
            return number + (Upper(unitWord) == "HP" ? " HP" : " kW");
        case Amps:
            return number + " A";
        case Speed:
            return number + " rpm";
        case Hertz:
            return number + " Hz";
        case ServiceFactor:
            return "SF " + number;
        case Kilovolts:
            return number + " kV";
        default:
            return number;
    }
}

// Whether a number fits the rating: a speed has three digits or more, a
// service factor is near one.
bool Plausible(Rating rating, const std::string& number) {
    const double value = std::atof(number.c_str());
    switch (rating) {
        case Speed:
            return value >= 100;
        case ServiceFactor:
            return value >= 1 && value < 2;
        case Hertz:
            return value >= 16 && value <= 400;
        case Volts:
            return value >= 5;
        default:
            return value > 0;
    }
}

bool StandardAmps(const std::string& number) {
    static constexpr std::array<std::string_view, 18> Steps = {"1",  "2",  "3",  "4",  "6",  "8",  "10", "13", "16",
                                                               "20", "25", "32", "35", "40", "50", "63", "80", "100"};
    return std::find(Steps.begin(), Steps.end(), number) != Steps.end();
}

// A word that names a part, type or serial number after it.
bool IsPartName(const std::string& word) {
    static constexpr std::array<std::string_view, 16> Names = {"TYPE",   "TYP",     "MODEL",    "MOD", "P/N", "PN",
                                                               "PART",   "ART.-NR", "ART.-NR.", "CAT", "S/N", "SN",
                                                               "SERIAL", "SER",     "NO",       "NR"};
    const std::string name = Upper(Bare(word));
    return std::find(Names.begin(), Names.end(), name) != Names.end();
}

// What kind of rating a finding's text is: its unit, or its name when the
// name comes first ("SF 1.15", "cos φ 0.84", "IP55", "C16", "gG 25 A").
std::string UnitKey(const std::string& said) {
    if (said.rfind("IP", 0) == 0) return "IP";
    if (said.rfind("SF ", 0) == 0) return "SF";
    if (said.rfind("cos", 0) == 0) return "cos";
    const auto space = said.rfind(' ');
    if (space == std::string::npos) return "breaker";
    if (said[0] >= 'a' && said[0] <= 'z') return "fuse";
    return said.substr(space + 1);
}

// Whether kept is read as the same rating as seen but without the decimal
// points seen has: "19 A" for "1.9 A".
bool LostPoint(const std::string& kept, const std::string& seen) {
    auto pointless = [](std::string said) {
        std::erase(said, '.');
        return said;
    };
    return std::count(seen.begin(), seen.end(), '.') > std::count(kept.begin(), kept.end(), '.') &&
           pointless(kept) == pointless(seen);
}

class Finder {
public:
    explicit Finder(const PhotoText& text) : text(text), words(text.words) {}

    PhotoFindings Find() {
        for (std::size_t i = 0; i < words.size();) i += Codes(i);
        for (std::size_t i = 0; i < words.size();) i += Ratings(i);
        DropDeviceTags();
        Parts();
        // One rating alone ("24 V DC" on a label) is no nameplate; a
        // breaker's, a fuse's or a voltage warning's stands alone.
        const bool plate =
            std::count_if(rated.begin(), rated.end(), [](const auto& r) { return r.first < Kilovolts; }) >= 2;
        std::stable_sort(rated.begin(), rated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [rating, finding] : rated) {
            if (rating < Kilovolts && !plate) continue;
            if (rating == Amps && found.ratedCurrent.empty())
                found.ratedCurrent = finding.text.substr(0, finding.text.find_first_of("/ "));
            found.ratings.push_back(std::move(finding));
        }
        if (plate) Make();
        return std::move(found);
    }

private:
    bool Sure(std::size_t from, std::size_t count, float least) const {
        for (std::size_t k = from; k < from + count; ++k)
            if (words[k].confidence < least) return false;
        return true;
    }

    // The words a code at i took, or 1 to move on.
    std::size_t Codes(std::size_t i) {
        if (found.codes.size() == 2) return words.size();
        // "S/N C4341154" is a serial number, whatever it looks like.
        if (i > 0 && IsPartName(words[i - 1].text) && Neighbours(words[i - 1], words[i])) return 1;
        // "ALARM 305", "ALM: 1024": a number after a word that says it is a
        // code vouches for itself with less confidence.
        if (i + 1 < words.size() && IsCodeWord(Bare(words[i].text)) && Neighbours(words[i], words[i + 1]) &&
            Sure(i + 1, 1, CodeConfidence / 2)) {
            const std::string next = Bare(words[i + 1].text);
            if (auto code = AsCode(next)) {
                Add(*code, words[i + 1], words[i + 1]);
                return 2;
            }
            std::string number = FoldDigits(next);
            if (Digits(number) && number.size() <= 6) {
                Add(number, words[i + 1], words[i + 1]);
                return 2;
            }
        }
        // The fewest pieces that make a code: a digit read beside a whole
        // code is not part of it.
        for (std::size_t pieces = 1; pieces <= std::min(MostPieces, words.size() - i); ++pieces) {
            std::string joined;
            bool together = true;
            for (std::size_t k = i; k < i + pieces; ++k) {
                if (k > i && !Neighbours(words[k - 1], words[k])) together = false;
                joined += Bare(words[k].text);
            }
            if (!together || !Sure(i, pieces, CodeConfidence)) continue;
            if (auto code = AsCode(joined)) {
                Add(*code, words[i], words[i + pieces - 1]);
                return pieces;
            }
        }
        return 1;
    }

    // On a breaker's or a fuse's label, "F17" or "Q3" is the device's tag in
    // the drawings, not a fault.
    void DropDeviceTags() {
        const bool label = std::any_of(rated.begin(), rated.end(),
                                       [](const auto& r) { return r.first == Breaker || r.first == Fuse; });
        if (!label) return;
        static const std::regex Tag("[A-Z][0-9]{1,2}");
        std::erase_if(found.codes, [](const PhotoFinding& code) { return std::regex_match(code.text, Tag); });
    }

    void Add(const std::string& code, const PhotoWord& first, const PhotoWord& last) {
        bool known = std::any_of(found.codes.begin(), found.codes.end(),
                                 [&](const PhotoFinding& other) { return other.text == code; });
        if (!known) found.codes.push_back({code, MarkOver(text, first, last, code)});
    }

    void Rate(Rating rating, const std::string& said, const PhotoWord& first, const PhotoWord& last) {
        bool known = std::any_of(rated.begin(), rated.end(), [&](const auto& r) { return r.first == rating; });
        if (!known) rated.emplace_back(rating, PhotoFinding{said, MarkOver(text, first, last, said)});
    }

    // A number and its unit in one word ("400V", "15.2A", "IP55", "C16").
    std::optional<Named> OneWord(const std::string& word) const {
        const std::string upper = Upper(word);
        // "IP55", and as read: "1P55", "IPS4".
        static const std::regex Protection(R"([I1L]P ?([0-9OS]{2}[KM]?))");
        std::smatch match;
        if (std::regex_match(upper, match, Protection)) {
            std::string digits = FoldDigits(match[1].str());
            std::replace(digits.begin(), digits.end(), 'S', '5');
            return Named{Rating::Protection, "IP" + digits};
        }
        // Horsepower joined to its number, a 5 read as S: "HP5", "HPS".
        static const std::regex Horsepower(R"(HP([0-9OS]{1,3}))");
        if (std::regex_match(upper, match, Horsepower)) {
            std::string digits = FoldDigits(match[1].str());
            std::replace(digits.begin(), digits.end(), 'S', '5');
            if (digits != "0") return Named{Power, digits + " HP"};
        }
        // A plate's only number between one half and one without a unit is
        // its power factor, when the cos φ before it was not read.
        static const std::regex Factor(R"(0[.,][5-9][0-9])");
        if (std::regex_match(word, Factor)) return Named{PowerFactor, "cos φ " + FoldDigits(word)};
        static const std::regex BreakerPattern(R"(([BCD]) ?([0-9OIl]{1,3})A?)");
        if (std::regex_match(upper, match, BreakerPattern)) {
            std::string amps = FoldDigits(match[2].str());
            if (HasDigit(match[2].str()) && StandardAmps(amps)) return Named{Breaker, match[1].str() + amps};
        }
        static const std::regex Joined(R"(([0-9OIl.,/-]*\d[0-9OIl.,/-]*)([A-Za-z~/.-]+1?))");
        if (std::regex_match(word, match, Joined)) {
            auto number = AsNumber(match[1].str());
            auto unit = UnitOf(match[2].str());
            if (number && unit && Plausible(*unit, *number)) return Named{*unit, Said(*unit, *number, match[2].str())};
        }
        // The unit first, its number joined by a point or a colon: "Hz.60", "V:400".
        // Or with nothing between them, where the number's point or stroke
        // tells it from a code: "A1.9", "SF1.0", "V400/690", not "A19".
        static const std::regex UnitFirst(R"(([A-Za-z/-]+)[.:]([0-9OIl.,/-]*\d[0-9OIl.,/-]*))");
        static const std::regex UnitThenPoint(R"(([A-Za-z]+)(\d+[.,/][0-9.,/]*\d))");
        if (std::regex_match(word, match, UnitFirst) || std::regex_match(word, match, UnitThenPoint)) {
            auto number = AsNumber(match[2].str());
            auto unit = UnitOf(match[1].str());
            if (number && unit && Plausible(*unit, *number)) return Named{*unit, Said(*unit, *number, match[1].str())};
        }
        return std::nullopt;
    }

    // The words a rating at i took, or 1 to move on.
    std::size_t Ratings(std::size_t i) {
        const std::string word = Bare(words[i].text);
        const bool next = i + 1 < words.size() && Neighbours(words[i], words[i + 1]);
        const std::string after = next ? Bare(words[i + 1].text) : "";
        const bool sure = Sure(i, next ? 2 : 1, RatingConfidence);
        if (!sure && !Sure(i, 1, RatingConfidence)) return 1;
        const std::string upper = Upper(word);
        // cos φ 0.84: the φ is often read as something else, or not at all.
        if (upper == "COS" || upper == "COSΦ" || upper == "COSφ" || upper.rfind("COS", 0) == 0) {
            for (std::size_t k = i + 1; k < std::min(words.size(), i + 3); ++k) {
                if (!Neighbours(words[k - 1], words[k])) break;
                auto number = AsNumber(Bare(words[k].text));
                if (number && number->rfind("0.", 0) == 0) {
                    Rate(PowerFactor, "cos φ " + *number, words[i], words[k]);
                    return k - i + 1;
                }
            }
        }
        // Fuses: "gG 25A", "25A gG", "aM 16 A".
        for (std::string cls : {"gG", "aM", "gL", "gR", "aR"}) {
            if (word == cls && next) {
                std::string amps = after;
                if (!amps.empty() && (amps.back() == 'A' || amps.back() == 'a')) amps.pop_back();
                auto number = AsNumber(amps);
                if (number && Digits(*number)) {
                    Rate(Fuse, cls + " " + *number + " A", words[i], words[i + 1]);
                    return 2;
                }
            }
            if (after == cls && !word.empty() && (word.back() == 'A' || word.back() == 'a')) {
                auto number = AsNumber(word.substr(0, word.size() - 1));
                if (number && Digits(*number)) {
                    Rate(Fuse, cls + " " + *number + " A", words[i], words[i + 1]);
                    return 2;
                }
            }
        }
        // A breaker's curve and rating as two words: "C 16".
        if (next && (upper == "B" || upper == "C" || upper == "D")) {
            std::string amps = FoldDigits(after);
            if (!amps.empty() && amps.back() == 'A') amps.pop_back();
            if (HasDigit(after) && StandardAmps(amps)) {
                Rate(Breaker, upper + amps, words[i], words[i + 1]);
                return 2;
            }
        }
        if (next && (upper == "IP") && AsNumber(after) && AsNumber(after)->size() == 2) {
            Rate(Protection, "IP" + *AsNumber(after), words[i], words[i + 1]);
            return 2;
        }
        // A number and its unit in two words, either way round.
        if (next && sure) {
            for (auto [number, unitWord] : {std::pair{word, after}, std::pair{after, word}}) {
                // A lone small letter beside a number is what the recognizer
                // makes of texture far more often than a unit, which plates
                // print in capitals.
                if (unitWord.size() == 1 && std::islower(static_cast<unsigned char>(unitWord[0]))) continue;
                auto value = AsNumber(number);
                auto unit = UnitOf(unitWord);
                if (!value || !unit || !Plausible(*unit, *value)) continue;
                // "FLA 13, 13.6/6.8": the recognizer read the start of the
                // number twice, once cut short; the whole one follows.
                if (unitWord == word && i + 2 < words.size() && Neighbours(words[i + 1], words[i + 2]) &&
                    Sure(i + 2, 1, RatingConfidence)) {
                    auto whole = AsNumber(Bare(words[i + 2].text));
                    // Or "VOLTS 208 230/460", the dash of 208-230/460 lost:
                    // the pair after the first of the range is the rating.
                    const bool lostDash = whole && whole->find('/') != std::string::npos &&
                                          value->find('/') == std::string::npos && *unit == Volts;
                    if (whole && (lostDash || (whole->size() > value->size() && whole->rfind(*value, 0) == 0)) &&
                        Plausible(*unit, *whole)) {
                        Rate(*unit, Said(*unit, *whole, unitWord), words[i], words[i + 2]);
                        return 3;
                    }
                }
                Rate(*unit, Said(*unit, *value, unitWord), words[i], words[i + 1]);
                return 2;
            }
        }
        if (auto named = OneWord(word)) {
            Rate(named->rating, named->said, words[i], words[i]);
            return 1;
        }
        return 1;
    }

    // "Type KM132M-4", "P/N 6ES7-214", "S/N 12345678", "MODEL EM6201T".
    void Parts() {
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            const std::string name = Upper(Bare(words[i].text));
            if (!IsPartName(words[i].text)) continue;
            if (!Neighbours(words[i], words[i + 1]) || words[i + 1].confidence < RatingConfidence) continue;
            std::string part = Bare(words[i + 1].text);
            if (part.size() < 3 || !HasDigit(part)) continue;
            PhotoFinding finding{part, MarkOver(text, words[i + 1], words[i + 1], part)};
            if ((name == "TYPE" || name == "TYP" || name == "MODEL" || name == "MOD") && found.model.text.empty())
                found.model = finding;
            found.parts.push_back(std::move(finding));
            ++i;
        }
    }

    // The maker's name: the first line in capitals only, as plates print it.
    void Make() {
        for (std::size_t i = 0; i < words.size();) {
            std::size_t end = i;
            std::string line;
            bool capitals = true;
            for (; end < words.size() && words[end].line == words[i].line; ++end) {
                std::string word = Bare(words[end].text);
                capitals = capitals && word.size() >= 2 &&
                           std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
                line.append(line.empty() ? "" : " ").append(word);
            }
            if (capitals && line.size() >= 3) {
                found.make = line;
                return;
            }
            i = end;
        }
    }

    const PhotoText& text;
    const std::vector<PhotoWord>& words;
    PhotoFindings found;
    std::vector<std::pair<Rating, PhotoFinding>> rated;
};

}  // namespace

PhotoFindings FindInPhoto(const PhotoText& text) {
    PhotoFindings found = Finder(text).Find();
    // What the merged words missed, each reading may hold, in the lines the
    // recognizer saw: a rating of a kind not yet found, a code or a part
    // number not yet named.
    for (const std::vector<PhotoWord>& reading : text.readings) {
        PhotoFindings more = Finder(PhotoText{text.width, text.height, reading, {}}).Find();
        auto known = [](const std::vector<PhotoFinding>& list, const PhotoFinding& f) {
            return std::any_of(list.begin(), list.end(), [&](const PhotoFinding& g) { return g.text == f.text; });
        };
        // A code read in the same place as one found is that code read worse
        // ("3" where the merge read "31"), not a second code.
        auto samePlace = [&](const PhotoFinding& f) {
            return std::any_of(found.codes.begin(), found.codes.end(), [&](const PhotoFinding& g) {
                return std::abs(g.mark.x - f.mark.x) < 40 && std::abs(g.mark.y - f.mark.y) < 40;
            });
        };
        for (PhotoFinding& code : more.codes)
            if (found.codes.size() < 2 && !known(found.codes, code) && !samePlace(code))
                found.codes.push_back(std::move(code));
        for (PhotoFinding& rating : more.ratings) {
            const std::string kind = UnitKey(rating.text);
            auto have = std::find_if(found.ratings.begin(), found.ratings.end(),
                                     [&](const PhotoFinding& r) { return UnitKey(r.text) == kind; });
            if (have == found.ratings.end()) {
                found.ratings.push_back(std::move(rating));
            } else if (LostPoint(have->text, rating.text)) {
                // Small print loses its decimal points: a point one reading
                // saw was printed ("1.9 A" where the merge kept "19 A").
                if (kind == "A") found.ratedCurrent = rating.text.substr(0, rating.text.find_first_of("/ "));
                *have = std::move(rating);
            }
        }
        for (PhotoFinding& part : more.parts)
            if (!known(found.parts, part)) found.parts.push_back(std::move(part));
        if (found.make.empty()) found.make = more.make;
        if (found.model.text.empty()) found.model = more.model;
        if (found.ratedCurrent.empty()) found.ratedCurrent = more.ratedCurrent;
    }
    return found;
}

}  // namespace tarvex::server
