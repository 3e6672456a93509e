#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace tarvex {

// One row of the pronunciation table: a PCRE2 pattern and its replacement in
// pcre2_substitute syntax ($1 and $2 are the captured numbers).
struct PronounceRow {
    std::string_view pattern;
    std::string_view replacement;
};

// Technical abbreviations in answers, rewritten into words before they are
// spoken. The rows run in this order and each works on the output of the one
// before, so the longer forms (VAC before V, kΩ before Ω, TB2-14 before TB2)
// must come first. Matching is case-sensitive and Unicode-aware: \d is any
// decimal digit, and a "letter" in the look-arounds of the unit rows is an
// ASCII letter only.
//
// Two rows spell out classes that PCRE2 defines slightly differently from
// what the rewrite wants: white space also includes U+0085, which PCRE2's \s
// leaves out, and "start of a word" is written as "not after a letter,
// decimal digit or connector punctuation" instead of \b, whose word
// characters in PCRE2 also include other numbers such as ² and omit
// connectors other than the underscore.
inline constexpr std::array<PronounceRow, 19> Pronounce{{
    {R"((?<![A-Za-z])VAC(?![A-Za-z]))", " volts AC"},
    {R"((?<![A-Za-z])VDC(?![A-Za-z]))", " volts DC"},
    {R"((?<![A-Za-z])kV(?![A-Za-z]))", " kilovolts"},
    {R"((?<![A-Za-z])mV(?![A-Za-z]))", " millivolts"},
    {R"((?<![A-Za-z])mA(?![A-Za-z]))", " milliamps"},
    {R"((?<![A-Za-z])kHz(?![A-Za-z]))", " kilohertz"},
    {R"((?<![A-Za-z])Hz(?![A-Za-z]))", " hertz"},
    {R"(k\x{3A9})", " kilohms"},  // \x{3A9}: Ω, GREEK CAPITAL LETTER OMEGA
    {R"(M\x{3A9})", " megohms"},
    {R"(\x{3A9})", " ohms"},
    {R"((?<=\d)[\s\x{85}]*V(?![A-Za-z]))", " volts"},
    {R"((?<=\d)[\s\x{85}]*A(?![A-Za-z]))", " amps"},
    {R"((?<![A-Za-z])PSI(?![A-Za-z]))", " P S I"},
    {R"((?<![A-Za-z])VFD(?![A-Za-z]))", " V F D"},
    {R"((?<![A-Za-z])PLC(?![A-Za-z]))", " P L C"},
    {R"((?<![A-Za-z])HMI(?![A-Za-z]))", " H M I"},
    {R"((?<![A-Za-z])LOTO(?![A-Za-z]))", " lockout tagout"},
    {R"((?<![\p{L}\p{Nd}\p{Pc}])TB(\d+)-(\d+))", "terminal block $1, terminal $2"},
    {R"((?<![\p{L}\p{Nd}\p{Pc}])TB(\d+))", "terminal block $1"},
}};

// The pronunciation table compiled once. ForSpeech only reads the compiled
// patterns, so one Pronouncer may serve several threads.
class Pronouncer {
public:
    // Throws std::runtime_error when a pattern does not compile.
    Pronouncer();
    ~Pronouncer();
    Pronouncer(const Pronouncer&) = delete;
    Pronouncer& operator=(const Pronouncer&) = delete;

    // Applies every row in order, replacing all non-overlapping matches left
    // to right. Ill-formed UTF-8 is first repaired with U+FFFD, so any byte
    // string gives readable text. Empty text comes back empty.
    std::string ForSpeech(std::string_view text) const;

private:
    struct CodeDeleter {
        void operator()(pcre2_real_code_8* code) const;
    };
    struct Row {
        std::unique_ptr<pcre2_real_code_8, CodeDeleter> code;
        std::string_view replacement;
    };

    std::vector<Row> rows;
};

}  // namespace tarvex
