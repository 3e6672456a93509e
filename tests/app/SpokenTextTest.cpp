/*
 * Pins the helpers that turn recognized speech into comparable text: trimming, the test for
 * content, lowercasing, and CommandText, which trims, lowercases and drops closing punctuation.
 */
#include <gtest/gtest.h>

#include "app/SpokenText.h"

namespace tarvex {
namespace {

TEST(SpokenTextTest, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(TrimWhiteSpace("\t\n take a photo \r\v\f"), "take a photo");
    EXPECT_EQ(TrimWhiteSpace("\u00a0\u2003\u3000send\u2028\u2029\u0085"), "send");
    EXPECT_EQ(TrimWhiteSpace(" a \u00a0 b "), "a \u00a0 b");
    // A zero-width space is a format character, not white space.
    EXPECT_EQ(TrimWhiteSpace("\u200bsend"), "\u200bsend");
    EXPECT_EQ(TrimWhiteSpace(" \u00a0 "), "");
    EXPECT_EQ(TrimWhiteSpace(""), "");
}

// A lone \xff or an unfinished \xc3 is not valid UTF-8. Such bytes pass through unchanged and make
// a text count as not empty.
TEST(SpokenTextTest, StrayBytesAreContentAndKept) {
    EXPECT_EQ(TrimWhiteSpace(" \xff "), "\xff");
    EXPECT_TRUE(HasContent("\xc3"));
    EXPECT_FALSE(HasContent("\u2003 \t"));
    EXPECT_EQ(LowerInvariant("A\xffZ\xc3"), "a\xffz\xc3");
}

TEST(SpokenTextTest, LowerCasesEveryScriptTheSameEverywhere) {
    EXPECT_EQ(LowerInvariant("TAKE A Photo"), "take a photo");
    EXPECT_EQ(LowerInvariant("ÄÖÜ ΣΩ Я"), "äöü σω я");
    // No locale decides this: the dotted capital I becomes a plain i.
    EXPECT_EQ(LowerInvariant("İI"), "ii");
}

TEST(SpokenTextTest, CommandTextDropsSentenceEndsAfterTrimming) {
    EXPECT_EQ(CommandText("  Take A Photo?!. "), "take a photo");
    EXPECT_EQ(CommandText("Send.\u00a0"), "send");
    // Trimming happens before the mark is dropped and is not repeated, so the space in front of
    // the mark stays.
    EXPECT_EQ(CommandText("take a photo !"), "take a photo ");
    EXPECT_EQ(CommandText("...!"), "");
    // Only marks at the very end go; one inside the text is kept.
    EXPECT_EQ(CommandText("what? now"), "what? now");
}

}  // namespace
}  // namespace tarvex
