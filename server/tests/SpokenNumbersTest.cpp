/*
 * Checks that numbers spoken as words become digits, and that dictated text then leads to the same
 * advice and fault codes as typed text. Each test walks a table of phrases. The first calls
 * WithDigits and compares the whole result, so the words around a number are checked as well. The
 * other two hand the dictated words straight to ReadingNotes and FaultCodes, so these must cope
 * with spoken numbers themselves. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/OfflineGuide.h"
#include "engines/SpokenNumbers.h"

namespace tarvex::server {
namespace {

TEST(SpokenNumbersTest, NumbersSaidInWordsBecomeDigits) {
    // Neighbouring words join by their size: "four eighty" is 4 before 80, so 480, while "two
    // thousand and five" is added up to 2005. In a code every zero counts, so "fault code zero
    // zero four" stays 004 and does not shrink to 4. A letter joins digits that read as a code, as
    // in e07, but not a reading such as "e four eighty volts".
    const struct {
        const char* said;
        const char* read;
    } cases[] = {
        {"i measure twenty four volts send", "i measure 24 volts send"},
        {"zero volts at the coil", "0 volts at the coil"},
        {"four point seven kilo ohms", "4.7 k ohms"},
        {"twenty three point five volts", "23.5 volts"},
        {"zero point zero five ohms", "0.05 ohms"},
        {"the supply is four eighty volts", "the supply is 480 volts"},
        {"four sixty five volts on phase three", "465 volts on phase 3"},
        {"seventeen fifty r p m", "1750 r p m"},
        {"fifteen hundred r p m", "1500 r p m"},
        {"two hundred and eight volts", "208 volts"},
        {"one hundred twenty degrees", "120 degrees"},
        {"three thousand two hundred and five hours", "3205 hours"},
        {"two thousand and five", "2005"},
        {"twelve milliamps", "12 mA"},
        {"ten kilohms", "10 k ohms"},
        {"the drive shows fault e zero seven send", "the drive shows fault e07 send"},
        {"error code e c one four", "error code ec14"},
        {"fault code f zero zero one", "fault code f001"},
        {"fault code zero zero four", "fault code 004"},
        {"alarm forty two", "alarm 42"},
        {"the v f d shows e four eighty volts", "the v f d shows e 480 volts"},
        {"the h m i e zero seven", "the h m i e07"},
        {"f zero zero zero four", "f0004"},
        {"the plc shows sixteen hash eight zero one two", "the plc shows 16#8012"},
        {"status zero x eight zero a f", "status 0x80AF"},
        {"sixteen hash then nothing", "16 hash then nothing"},
        // A list is not one number; "and" joins only what follows hundred or thousand.
        {"the phases read ten eleven and fourteen amps", "the phases read 10 11 and 14 amps"},
        // Letter case, digits and punctuation typed by hand are kept.
        {"Twenty Four V, then 12 V.", "24 V, then 12 V."},
        {"the point is that a hundred is not a reading", "the point is that a hundred is not a reading"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WithDigits(c.said), c.read) << c.said;
}

// The same advice for a reading dictated in words as for one typed in digits.
TEST(SpokenNumbersTest, DictatedReadingsGetTheSameAdviceAsTypedOnes) {
    const struct {
        const char* dictated;
        const char* typed;
    } cases[] = {
        {"i measure twenty four volts at the sensor", "I read 24 V at the sensor"},
        {"the supply voltage is four eighty volts", "measured 480 VAC on the incoming supply"},
        {"the supply shows seventeen point five volts", "supply shows 17.5 V"},
        {"the winding reads four point seven kilo ohms", "winding reads 4.7 k\xce\xa9"},
        {"the transmitter gives twelve milliamps", "transmitter gives 12 mA"},
        {"the motor draws thirty amps", "motor draws 30 A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictated);
        const auto notes = ReadingNotes(c.dictated);
        const auto typed = ReadingNotes(c.typed);
        // Without this, two empty lists would match and the row would pass without comparing
        // anything.
        ASSERT_FALSE(notes.empty());
        // Stops the test before the loop below could index past the end of the typed notes.
        ASSERT_EQ(notes.size(), typed.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].meaning, typed[i].meaning);
            EXPECT_EQ(notes[i].liveCheck, typed[i].liveCheck);
        }
    }
}

TEST(SpokenNumbersTest, DictatedCodesAreFoundLikeTypedOnes) {
    // Expected codes have their spoken letters in upper case and their leading zeros kept, but the
    // x of a 0x prefix stays small. The last row names a fault without giving a code, so nothing
    // may be found.
    const struct {
        const char* dictated;
        std::vector<std::string> codes;
    } cases[] = {
        {"the drive shows fault e zero seven send", {"E07"}},
        {"the fault code is f zero zero one", {"F001"}},
        {"it shows alarm forty two", {"42"}},
        {"the h m i shows e zero seven", {"E07"}},
        {"the drive shows f zero zero zero four", {"F0004"}},
        {"the plc shows sixteen hash eight zero one two", {"16#8012"}},
        {"alarm zero x eight zero one two", {"0x8012"}},
        {"the drive shows overcurrent send", {}},
    };
    // Comparing whole lists also fails on an additional code or a different order.
    for (const auto& c : cases) EXPECT_EQ(FaultCodes(c.dictated), c.codes) << c.dictated;
}

}  // namespace
}  // namespace tarvex::server
