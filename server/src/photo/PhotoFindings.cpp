#include "photo/PhotoFindings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <regex>
#include <string_view>

#include "engines/OfflineGuide.h"

namespace tarvex::server {

namespace {

// The letters the guide's code shapes start with, longest first, so "FLT12"
// is not taken for F and "LT12".
constexpr std::array<std::string_view, 12> CodeLetters = {"FLT", "ERR", "ALM", "AL", "ER", "OC",
                                                          "OV",  "UV",  "OH",  "GF", "E",  "F"};
// A code split by a display's gaps has at most this many pieces: "E 0 7".
constexpr std::size_t MostPieces = 3;

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Without the punctuation a recognizer reads around a word ("F0004.", "(E07)").
std::string Bare(std::string_view text) {
    auto stray = [](char c) { return c == '.' || c == ',' || c == ':' || c == ';' || c == '(' || c == ')'; };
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
    }
    return folded;
}

// The text as the guide writes the code, when the whole of it is one.
std::optional<std::string> WholeCode(const std::string& candidate) {
    auto found = FaultCodes(candidate);
    if (found.size() == 1 && found[0].size() == candidate.size()) return found[0];
    return std::nullopt;
}

// A code read with the recognizer's confusions: "FO004", "El2", "l6#8O12",
// "Ox8012". The confusions are taken back before the letter case is, as an
// l is a 1 where an L would not be.
std::optional<std::string> AsCode(const std::string& word) {
    for (std::string_view plc : {"16#", "0X"}) {
        if (Upper(FoldDigits(word.substr(0, plc.size()))) == plc) {
            std::string form = plc == "0X" ? "0x" : std::string(plc);
            return WholeCode(form + FoldDigits(word.substr(plc.size())));
        }
    }
    const std::string upper = Upper(word);
    for (std::string_view letters : CodeLetters) {
        if (upper.compare(0, letters.size(), letters) != 0) continue;
        std::string rest = word.substr(letters.size());
        std::string dash = !rest.empty() && rest[0] == '-' ? "-" : "";
        if (auto code = WholeCode(std::string(letters) + dash + FoldDigits(rest.substr(dash.size())))) return code;
    }
    return std::nullopt;
}

bool IsCodeWord(const std::string& word) {
    static constexpr std::array<std::string_view, 6> Words = {"fault", "error", "alarm", "code", "err", "alm"};
    std::string lower = Lower(word);
    return std::find(Words.begin(), Words.end(), lower) != Words.end();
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

class Finder {
public:
    explicit Finder(const PhotoText& text) : text(text), words(text.words) {}

    PhotoFindings Find() {
        for (std::size_t i = 0; i < words.size();) i += Codes(i);
        for (std::size_t i = 0; i < words.size(); ++i) Ratings(i);
        // One rating alone ("24 V DC" on a label) is no nameplate.
        if (rated.size() < 2) {
            found.ratedCurrent.clear();
            return std::move(found);
        }
        std::sort(rated.begin(), rated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [order, rating] : rated) found.ratings.push_back(std::move(rating));
        Model();
        Make();
        return std::move(found);
    }

private:
    // The words a code at i took, or 1 to move on.
    std::size_t Codes(std::size_t i) {
        if (found.codes.size() == 2) return words.size();
        for (std::size_t pieces = std::min(MostPieces, words.size() - i); pieces >= 1; --pieces) {
            std::string joined;
            bool together = true;
            for (std::size_t k = i; k < i + pieces; ++k) {
                if (k > i && !Neighbours(words[k - 1], words[k])) together = false;
                joined += Bare(words[k].text);
            }
            if (!together) continue;
            if (auto code = AsCode(joined)) {
                Add(*code, words[i], words[i + pieces - 1]);
                return pieces;
            }
        }
        // "ALARM 305": a number after a word that says it is a code.
        if (i + 1 < words.size() && IsCodeWord(Bare(words[i].text)) && words[i + 1].line == words[i].line) {
            std::string number = FoldDigits(Bare(words[i + 1].text));
            auto codes = FaultCodes(Bare(words[i].text) + " " + number);
            if (codes.size() == 1 && codes[0] == Upper(number)) {
                Add(codes[0], words[i + 1], words[i + 1]);
                return 2;
            }
        }
        return 1;
    }

    void Add(const std::string& code, const PhotoWord& first, const PhotoWord& last) {
        bool known = std::any_of(found.codes.begin(), found.codes.end(),
                                 [&](const PhotoFinding& other) { return other.text == code; });
        if (!known) found.codes.push_back({code, MarkOver(text, first, last, code)});
    }

    struct Kind {
        std::regex pattern;  // the number, then the unit
        const char* unit;
        int order;
    };

    // "400 V", "400V" and "230/400 V"; "7.5 kW"; "15.2 A"; "1455 rpm".
    static const std::vector<Kind>& Kinds() {
        static const auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;
        static const std::vector<Kind> kinds = {
            {std::regex(R"((\d{2,4}(?:/\d{2,4})?) ?(?:v|vac|vdc|v~|volts?))", flags), "V", 0},
            {std::regex(R"((\d{1,4}(?:[.,]\d{1,3})?) ?(kw|hp))", flags), "", 1},
            {std::regex(R"((\d{1,4}(?:[.,]\d{1,2})?(?:/\d{1,4}(?:[.,]\d{1,2})?)?) ?(?:a|amps?))", flags), "A", 2},
            {std::regex(R"((\d{3,5}) ?(?:rpm|r/min|min-1|1/min))", flags), "rpm", 3},
        };
        return kinds;
    }

    // A number with the recognizer's confusions taken back, when it has a
    // digit at all: "4OO" is 400, "OFF" stays.
    static std::string FoldNumber(const std::string& token) {
        std::size_t end = 0;
        bool digit = false;
        while (end < token.size() && std::string_view("0123456789OoIl.,/").find(token[end]) != std::string_view::npos) {
            digit = digit || std::isdigit(static_cast<unsigned char>(token[end]));
            ++end;
        }
        if (!digit) return token;
        return FoldDigits(token.substr(0, end)) + token.substr(end);
    }

    void Ratings(std::size_t i) {
        for (std::size_t pieces = 2; pieces >= 1; --pieces) {
            if (i + pieces > words.size() || (pieces == 2 && !Neighbours(words[i], words[i + 1]))) continue;
            std::string token = FoldNumber(Bare(words[i].text));
            if (pieces == 2) token += " " + Bare(words[i + 1].text);
            for (const Kind& kind : Kinds()) {
                std::smatch match;
                if (!std::regex_match(token, match, kind.pattern)) continue;
                TakeRating(kind, match, words[i], words[i + pieces - 1]);
                return;
            }
        }
    }

    void TakeRating(const Kind& kind, const std::smatch& match, const PhotoWord& first, const PhotoWord& last) {
        bool known = std::any_of(rated.begin(), rated.end(), [&](const auto& r) { return r.first == kind.order; });
        if (known) return;
        std::string number = match[1].str();
        std::replace(number.begin(), number.end(), ',', '.');
        std::string unit = *kind.unit ? kind.unit : Upper(match[2].str()) == "HP" ? "HP" : "kW";
        std::string said = number + " " + unit;
        rated.emplace_back(kind.order, PhotoFinding{said, MarkOver(text, first, last, said)});
        if (std::string_view(kind.unit) == "A") found.ratedCurrent = number.substr(0, number.find('/'));
    }

    // "Type KM132M-4", "Model: X2".
    void Model() {
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            std::string lower = Lower(Bare(words[i].text));
            if (lower != "type" && lower != "typ" && lower != "model" && lower != "mod") continue;
            if (words[i + 1].line != words[i].line) continue;
            std::string model = Bare(words[i + 1].text);
            found.model = {model, MarkOver(text, words[i + 1], words[i + 1], model)};
            return;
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
    std::vector<std::pair<int, PhotoFinding>> rated;  // with the order they are said in
};

}  // namespace

PhotoFindings FindInPhoto(const PhotoText& text) { return Finder(text).Find(); }

}  // namespace tarvex::server
