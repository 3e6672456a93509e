// The checks every field passes: text encoding, names, identifiers, versions,
// JPEG markers and form decoding.

#include <gtest/gtest.h>

#include "Form.h"
#include "Text.h"
#include "Validation.h"

namespace tarvex::server {
namespace {

// Each row isolates one rule, so a failure names it. The two-byte row carries an ohm sign; the
// overlong rows spell a slash in two and three bytes, and a decoder that allowed them would give
// one character several encodings. f4 8f bf bf is U+10FFFF, and f4 90 80 80 is the next value up.
TEST(InputTest, Utf8IsAcceptedOnlyWhenWellFormed) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"ASCII", "motor 24 V", true},
        {"two-byte", "4.7 k\xce\xa9", true},
        {"four-byte", "\xf0\x9f\x94\xa7", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"lone continuation byte", "\x80", false},
        {"cut-off sequence", "\xe2\x82", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"invalid lead byte", "\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
}

TEST(InputTest, TrimmingAndFoldingTreatUnicodeAsText) {
    EXPECT_EQ(TrimText(" \t\xe2\x80\x83Press 4\xc2\xa0\n"), "Press 4") << "em space and no-break space trimmed";
    EXPECT_EQ(TrimText("  "), "");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, \x9f
    // and the e would be read as one escape. Sharp s folds to two letters, so folding can change
    // the number of characters.
    EXPECT_EQ(FoldCase("Stra\xc3\x9f"
                       "e"),
              FoldCase("STRASSE"));
    EXPECT_EQ(FoldCase("\xc3\x84rger"), FoldCase("\xc3\xa4RGER"));
    // Seven bytes count as three: one for k, two for the omega, four for the emoji.
    EXPECT_EQ(CountCodePoints("k\xce\xa9\xf0\x9f\x94\xa7"), 3u);
    // The limit of 2 counts characters, not bytes, so the cut falls after the two-byte omega and
    // never inside it.
    EXPECT_EQ(TruncateCodePoints("a\xce\xa9"
                                 "b",
                                 2),
              "a\xce\xa9");
}

TEST(InputTest, IdentifiersAreExactlyLowercaseHex) {
    EXPECT_TRUE(IsSessionId("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsSessionId("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(IsSessionId("0123456789abcdef0123456789abcde"));
    // This is 32 characters long, so only the hyphen can be the reason for refusal; the line above
    // is one digit short.
    EXPECT_FALSE(IsSessionId("0123456789abcdef-0123456789abcde"));
    EXPECT_TRUE(IsAppKeyText(std::string(64, 'f')));
    EXPECT_FALSE(IsAppKeyText(std::string(64, 'g')));

    // The upper bound is the largest signed 32-bit value although the result is 64 bits wide.
    // Signs, leading spaces and zero are refused rather than normalised.
    const struct {
        const char* text;
        std::optional<std::int64_t> id;
    } ids[] = {{"1", 1},
               {"2147483647", 2147483647},
               {"2147483648", std::nullopt},
               {"0", std::nullopt},
               {"-1", std::nullopt},
               {"+5", std::nullopt},
               {" 5", std::nullopt},
               {"", std::nullopt}};
    for (const auto& c : ids) EXPECT_EQ(ParsePositiveId(c.text), c.id) << c.text;
}

TEST(InputTest, AppVersionsCompareByNumber) {
    EXPECT_EQ(ParseAppVersion("1.10.3"), (AppVersion{1, 10, 3}));
    EXPECT_EQ(ParseAppVersion("2"), (AppVersion{2, 0, 0}));
    // As text, 1.10.0 would sort before 1.9.9; compared by number, 10 is greater than 9.
    EXPECT_GT(*ParseAppVersion("1.10.0"), *ParseAppVersion("1.9.9"));
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4", "v1.2", "1.2-beta", "99999999999"}) {
        EXPECT_FALSE(ParseAppVersion(bad)) << bad;
    }
}

TEST(InputTest, AJpegNeedsItsStartAndEndMarkers) {
    const struct {
        const char* name;
        std::string bytes;
        bool jpeg;
    } cases[] = {
        {"minimal", "\xff\xd8\xff\xe0\xff\xd9", true},
        {"no end marker", "\xff\xd8\xff\xe0\x00\x00", false},
        {"PNG", "\x89PNG\r\n\x1a\n", false},
        {"markers only", "\xff\xd8\xff\xd9", true},
        {"too short", "\xff\xd8", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LooksLikeJpeg(c.bytes), c.jpeg) << c.name;
}

TEST(InputTest, UrlEncodedFormsDecodeStrictly) {
    // A plus sign becomes a space, %21 an exclamation mark, and a name without an equals sign gets
    // an empty value.
    auto fields = DecodeUrlEncoded("text=motor+hums%21&name=%C3%84&empty=&flag&text=second");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at("text"), "motor hums!") << "the first of a repeated field counts";
    EXPECT_EQ(fields->at("name"), "\xc3\x84");
    EXPECT_EQ(fields->at("empty"), "");
    EXPECT_EQ(fields->at("flag"), "");
    for (const char* bad : {"a=%", "a=%4", "a=%zz", "%G1=b"}) EXPECT_FALSE(DecodeUrlEncoded(bad)) << bad;
    // An empty body is a success with no fields, unlike the malformed bodies above, which give no
    // result.
    EXPECT_TRUE(DecodeUrlEncoded("")->empty());
}

}  // namespace
}  // namespace tarvex::server
