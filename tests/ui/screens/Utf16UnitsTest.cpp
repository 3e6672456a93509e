/*
 * Runs a table of inputs through one parameterized test, checking that FirstUtf16Units cuts a
 * string to a budget of UTF-16 units.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ui/Utf16Units.h"

namespace tarvex {
namespace {

struct CutCase {
    const char* name;
    std::string text;
    int units;
    std::string kept;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CutCase's namespace.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Utf16Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf16Cut, KeepsWholeCharactersWithinTheUnits) {
    EXPECT_EQ(FirstUtf16Units(GetParam().text, GetParam().units), GetParam().kept);
}

// In PairNotSplit, "ab" uses two of three units and U+1F527 needs two, so it is dropped whole. The
// literals break after \xff because b and c are hex digits and would extend the escape. Names
// become test suffixes, so keep them unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, Utf16Cut,
                         ::testing::Values(CutCase{"Ascii", "abcdef", 3, "abc"}, CutCase{"Shorter", "ab", 3, "ab"},
                                           CutCase{"TwoByteIsOneUnit", "\u00e9\u00e9\u00e9x", 3, "\u00e9\u00e9\u00e9"},
                                           CutCase{"PairFits", "ab\U0001F527", 4, "ab\U0001F527"},
                                           CutCase{"PairNotSplit", "ab\U0001F527", 3, "ab"},
                                           CutCase{"MalformedByteIsOneUnit",
                                                   "a\xff"
                                                   "bc",
                                                   3,
                                                   "a\xff"
                                                   "b"},
                                           CutCase{"Zero", "abc", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
