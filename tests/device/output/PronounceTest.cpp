/*
 * Checks the rewriting of technical text into words a speech engine can say, such as "24 V" into
 * "24 volts". Three tables of input and expected output feed one parameterized test, and each row
 * becomes a test of its own. They cover the single rules and their order, which Unicode characters
 * count as digits, spaces, letters and word parts, and input that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/Pronounce.h"

namespace tarvex {
namespace {

struct Case {
    const char* name;
    // Compared byte for byte with the output, doubled and leading spaces included.
    std::string text;
    std::string spoken;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ForSpeechTest : public testing::TestWithParam<Case> {
protected:
    static const Pronouncer& Shared() {
        // Built on first use and then shared by all rows, so the rules are not set up again for
        // each one.
        static const Pronouncer pronouncer;
        return pronouncer;
    }
};

TEST_P(ForSpeechTest, RewritesAsSpoken) { EXPECT_EQ(Shared().ForSpeech(GetParam().text), GetParam().spoken); }

// One or more cases per row, in row order, then the order between rows and
// the Unicode classes.
const Case Rows[] = {
    {"VacAfterNumber", "480VAC", "480 volts AC"},
    {"VacNotInsideWord", "XVAC VACS", "XVAC VACS"},
    {"VacAfterNonAsciiLetter", "éVAC", "é volts AC"},
    {"Vdc", "24VDC", "24 volts DC"},
    {"SpaceBeforeUnitDoubles", "24 VDC", "24  volts DC"},
    {"Kilovolts", "13.8kV", "13.8 kilovolts"},
    {"Millivolts", "50mV", "50 millivolts"},
    {"Milliamps", "4-20mA loop", "4-20 milliamps loop"},
    {"KilohertzBeforeHertz", "10kHz", "10 kilohertz"},
    {"Hertz", "60Hz", "60 hertz"},
    {"Kilohms", "4.7kΩ", "4.7 kilohms"},
    {"Megohms", "1MΩ", "1 megohms"},
    {"Ohms", "100Ω and Ω", "100 ohms and  ohms"},
    {"OhmsInsideWord", "xΩy", "x ohmsy"},
    {"VoltsTakeTheSpace", "24 V", "24 volts"},
    {"VoltsDirectly", "24V.", "24 volts."},
    {"VoltsAcrossSeveralSpaces", "24 \t V", "24 volts"},
    {"VoltsNotBeforeLetter", "24 Volt", "24 Volt"},
    {"VoltsOnlyAfterDigit", "phase V", "phase V"},
    {"Amps", "12A", "12 amps"},
    {"AmpsAfterSpace", "12 A fuse", "12 amps fuse"},
    {"AmpsNotBeforeLetter", "3 Amps", "3 Amps"},
    {"Psi", "30PSI", "30 P S I"},
    {"Vfd", "the VFD trips", "the  V F D trips"},
    {"Plc", "PLC", " P L C"},
    {"Hmi", "HMI", " H M I"},
    {"Loto", "LOTO first", " lockout tagout first"},
    {"TerminalWithNumber", "TB2-14", "terminal block 2, terminal 14"},
    {"TerminalInSentence", "at (TB2-14).", "at (terminal block 2, terminal 14)."},
    {"TerminalBlock", "TB7", "terminal block 7"},
    {"TerminalBlockAfterHyphen", "-TB7", "-terminal block 7"},
    {"TerminalBlockNotInsideWord", "XTB7", "XTB7"},
    {"TerminalBlockNeedsNumber", "TB 7 TB", "TB 7 TB"},
    {"TerminalSpacedHyphenIsBlockOnly", "TB2 - 14", "terminal block 2 - 14"},
    {"LowerCaseUnitsStay", "480vac 30psi 24 v 12 a tb7 loto", "480vac 30psi 24 v 12 a tb7 loto"},
    {"WholeAnswer", "Check 480VAC at TB2-14, then 24 V on TB7; LOTO first.",
     "Check 480 volts AC at terminal block 2, terminal 14, then 24 volts on terminal block 7;  lockout tagout first."},
    {"Empty", "", ""},
};

// Digits and spaces count in any script, but only an ASCII letter after a unit blocks it, so "24
// Vé" becomes "24 voltsé". Before TB any Unicode letter, digit or connector blocks. In the last
// row the ohm rule runs first: "ΩTB7" turns into " ohmsTB7", and the s now before TB stops the
// terminal rule.
const Case UnicodeClasses[] = {
    {"FullwidthDigitsBeforeVolts", "２４V", "２４ volts"},
    {"ArabicIndicDigitsBeforeAmps", "١٢ A", "١٢ amps"},
    {"NoBreakSpaceBeforeVolts", "24\u00A0V", "24 volts"},
    {"EmSpaceBeforeAmps", "5\u2003A", "5 amps"},
    {"NextLineBeforeVolts", "24\u0085V", "24 volts"},
    {"NonAsciiLetterAfterUnitDoesNotBlock", "24 Vé", "24 voltsé"},
    {"ArabicIndicTerminalNumbers", "TB٣-١٤", "terminal block ٣, terminal ١٤"},
    {"LetterBeforeTerminalIsNoWordStart", "éTB7", "éTB7"},
    {"DigitBeforeTerminalIsNoWordStart", "٣TB7", "٣TB7"},
    {"UnderscoreBeforeTerminalIsNoWordStart", "_TB7", "_TB7"},
    {"ConnectorBeforeTerminalIsNoWordStart", "‿TB7", "‿TB7"},
    {"SuperscriptBeforeTerminalIsWordStart", "²TB7", "²terminal block 7"},
    {"OmegaIsNoAsciiLetterAfterUnit", "480VACΩ", "480 volts AC ohms"},
    {"OmegaBecomesWordBeforeTerminal", "ΩTB7", " ohmsTB7"},
};

// Broken bytes become U+FFFD and the rest is still rewritten. Some literals are split because a
// hex escape takes in every hex digit that follows: "\xC3" joined to "4.7" would read as one
// longer escape. The row with a NUL passes its lengths, 3+1+3=7 and 8+1+16=25, since a plain
// literal would end at the NUL.
const Case BrokenUtf8[] = {
    {"StrayByteKeepsAnswer", "24V \xFF ok", "24 volts \uFFFD ok"},
    {"CutSequenceAtEnd", "TB7\xE2\x82", "terminal block 7\uFFFD"},
    {"CutSequenceBeforeUnit",
     "480VAC\xC3"
     "4.7kΩ",
     "480 volts AC\uFFFD"
     "4.7 kilohms"},
    {"OverlongSlash",
     "\xC0\xAF"
     "12A",
     "\uFFFD\uFFFD"
     "12 amps"},
    {"EncodedSurrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
    {"EmbeddedNul", std::string("24V\0TB7", 7), std::string("24 volts\0terminal block 7", 25)},
};

// GoogleTest accepts only letters, digits and underscores here, and names must be unique within a
// table.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, ForSpeechTest, testing::ValuesIn(Rows), CaseName);
INSTANTIATE_TEST_SUITE_P(UnicodeClasses, ForSpeechTest, testing::ValuesIn(UnicodeClasses), CaseName);
INSTANTIATE_TEST_SUITE_P(BrokenUtf8, ForSpeechTest, testing::ValuesIn(BrokenUtf8), CaseName);

}  // namespace
}  // namespace tarvex
