/*
 * Checks that ValidUtf8 leaves valid text as it is and puts U+FFFD in place of broken bytes, one
 * for each maximal subpart: a cut but well-begun sequence counts once, while bytes that can't
 * begin or continue one count singly.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/ValidUtf8.h"

namespace tarvex {
namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;
};

class ValidUtf8Test : public testing::TestWithParam<Case> {};

TEST_P(ValidUtf8Test, RepairsMaximalSubparts) { EXPECT_EQ(ValidUtf8(GetParam().bytes), GetParam().repaired); }

// A std::string, so that the rows can join it with +. It must stand before the table, which is
// initialized after it.
const std::string R = "\uFFFD";

// "\xE2\x82" is a valid beginning and gives one mark; "\xE0\x80\xAF" gives three, because 80 may
// not follow E0.
const Case Cases[] = {
    {"AsciiUnchanged", "Check TB7", "Check TB7"},
    {"AllLengthsUnchanged", "é Ω ‿ 😀 \uFFFD", "é Ω ‿ 😀 \uFFFD"},
    {"HighestCodePointUnchanged", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"LoneContinuation",
     "a\x80"
     "b",
     "a" + R + "b"},
    {"InvalidLeads", "\xC0\xC1\xF5\xFF", R + R + R + R},
    {"OverlongThreeBytes", "\xE0\x80\xAF", R + R + R},
    {"Surrogate", "\xED\xA0\x80", R + R + R},
    {"AboveUnicode", "\xF4\x90\x80\x80", R + R + R + R},
    {"TruncatedThreeBytesIsOne",
     "\xE2\x82"
     "A",
     R + "A"},
    {"TruncatedFourBytesAtEnd", "ok\xF0\x9F\x98", "ok" + R},
    {"TwoLeadsInARow", "\xC3\xC3\xA9", R + "é"},
    // The example of the Unicode standard, chapter 3, table 3-8.
    {"UnicodeExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d"},
};

INSTANTIATE_TEST_SUITE_P(Bytes, ValidUtf8Test, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
