/*
 * Decodes the code point at the front of a short byte string and checks its value and the number
 * of bytes it covers. Table rows feed the parameterised test, well-formed sequences first, then
 * broken ones, where the length says how far a caller skips. The last test chains those lengths
 * over a whole string, so a wrong one shows up as a wrong step count.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "platform/Utf8.h"

namespace tarvex {
namespace {

struct StepCase {
    const char* name;
    std::string_view text;
    std::int32_t value;
    std::size_t length;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class FirstStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FirstStep, DecodesOrCoversTheMaximalIllFormedSubpart) {
    const StepCase& c = GetParam();
    const CodePoint step = NextCodePoint(c.text, 0);
    EXPECT_EQ(step.value, c.value);
    EXPECT_EQ(step.length, c.length);
}

constexpr std::int32_t Bad = CodePoint::Malformed;

// A broken sequence covers the bytes that could still have begun a valid one: E2 82 before C3
// covers 2, leaving C3 to start afresh, while E0 80 covers 1 because 80 cannot follow E0.
INSTANTIATE_TEST_SUITE_P(Table, FirstStep,
                         ::testing::Values(StepCase{"Ascii", "k", 'k', 1}, StepCase{"TwoBytes", "\xCE\xA9", 0x3A9, 2},
                                           StepCase{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
                                           StepCase{"FourBytes", "\xF0\x9F\x94\xA7", 0x1F527, 4},
                                           StepCase{"Highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                                           StepCase{"StrayContinuation", "\x80\x80", Bad, 1},
                                           StepCase{"NeverALead", "\xFF", Bad, 1},
                                           StepCase{"Overlong", "\xC0\xAF", Bad, 1},
                                           StepCase{"OverlongThreeBytes", "\xE0\x80\xAF", Bad, 1},
                                           StepCase{"Surrogate", "\xED\xA0\x80", Bad, 1},
                                           StepCase{"AboveUnicode", "\xF4\x90\x80\x80", Bad, 1},
                                           StepCase{"CutShort", "\xF0\x9F\x94", Bad, 3},
                                           StepCase{"CutByAnotherLead", "\xE2\x82\xC3\xA9", Bad, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(NextCodePoint, WalksMixedTextToItsEndOneStepPerCharacterOrBadSpot) {
    const std::string_view text = "4.7k\xCE\xA9\xE2\x82 ok";
    int steps = 0;
    // Ends only if the length is above zero at every position, broken ones included.
    for (std::size_t at = 0; at < text.size(); at += NextCodePoint(text, at).length) ++steps;
    // Four ASCII characters, one step for CE A9, one for the cut-off E2 82, then the space, o and
    // k.
    EXPECT_EQ(steps, 9);
}

}  // namespace
}  // namespace tarvex
