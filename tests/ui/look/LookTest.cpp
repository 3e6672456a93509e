/*
 * Pins down the fonts, row sizes, styles and small images that MakeTextures and MakeLook produce
 * for a given screen size. MakeTextures runs before MakeLook, because MakeLook puts pointers to
 * those images into its styles as backgrounds. The textures do not depend on the screen, while a
 * Look belongs to one width and height and is built again when LookIsStale says so. The style
 * tests build the expected GuiStyle step by step and compare it whole, so a field changed by
 * accident fails too.
 */
#include <gtest/gtest.h>

#include "ui/Look.h"

namespace tarvex {
namespace {

// Expected results for one screen size. Font sizes are cut to whole numbers, not rounded: a base
// of 36 gives a small font of 28 (0.8 * 36 = 28.8) and a header of 50 (1.4 * 36 = 50.4). The
// lengths stay fractional at 2.6, 0.6 and 1.6 times the base, so 93.6, 21.6 and 57.6.
struct SizeCase {
    const char* name;
    int width;
    int height;
    int base;
    int smallFont;
    int headerFont;
    float rowH;
    float pad;
    float scrollBarW;
};

class LookSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LookSizes, FollowTheScreenHeight) {
    const SizeCase& c = GetParam();
    LookTextures textures;
    MakeTextures(textures);
    Look look = MakeLook(c.width, c.height, textures);
    EXPECT_EQ(look.base, c.base);
    EXPECT_EQ(look.label.fontSize, c.base);
    EXPECT_EQ(look.small.fontSize, c.smallFont);
    EXPECT_EQ(look.connOkStyle.fontSize, c.smallFont);
    EXPECT_EQ(look.connBadStyle.fontSize, c.smallFont);
    EXPECT_EQ(look.header.fontSize, c.headerFont);
    EXPECT_FLOAT_EQ(look.rowH, c.rowH);
    EXPECT_FLOAT_EQ(look.button.fixedHeight, c.rowH);
    EXPECT_FLOAT_EQ(look.pad, c.pad);
    EXPECT_FLOAT_EQ(look.scrollBarW, c.scrollBarW);
}

// The name at the end becomes the test's suffix, so it has to be unique and made of letters,
// digits or underscores. In the phone case, 2400 / 45 = 53.3 is cut to a base of 53.
INSTANTIATE_TEST_SUITE_P(WorkedValues, LookSizes,
                         ::testing::Values(SizeCase{"Phone1080x2400", 1080, 2400, 53, 42, 74, 137.8f, 31.8f, 84.8f},
                                           SizeCase{"Landscape2400x1080", 2400, 1080, 36, 28, 50, 93.6f, 21.6f, 57.6f},
                                           SizeCase{"Desktop1280x720", 1280, 720, 24, 19, 33, 62.4f, 14.4f, 38.4f},
                                           // 480 / 30 = 16 is raised to the floor of 18.
                                           SizeCase{"Small854x480", 854, 480, 18, 14, 25, 46.8f, 10.8f, 28.8f},
                                           // Portrait: 800 / 45 = 17, raised to 18.
                                           SizeCase{"Portrait480x800", 480, 800, 18, 14, 25, 46.8f, 10.8f, 28.8f},
                                           // Square screens divide by 45 like portrait ones (not 30 -> 30).
                                           SizeCase{"Square900", 900, 900, 20, 16, 28, 52.0f, 12.0f, 32.0f}),
                         [](const auto& info) { return info.param.name; });

// The comparison of width and height picks the divisor: 1081 x 1080 gives 1080 / 30 = 36, and one
// pixel less in width gives 1080 / 45 = 24. A screen of no size gives 0, which the floor raises to
// 18.
TEST(LookBaseSize, LandscapeOnlyWhenStrictlyWider) {
    EXPECT_EQ(BaseSize(1081, 1080), 36);
    EXPECT_EQ(BaseSize(1080, 1080), 24);
    EXPECT_EQ(BaseSize(0, 0), 18);
}

TEST(LookStyles, CopiesKeepWhatTheirSourceHad) {
    LookTextures textures;
    MakeTextures(textures);
    Look look = MakeLook(1280, 720, textures);

    // 24 is the base for 1280 x 720 (720 / 30); the 19 and 33 below are 0.8 and 1.4 times it, cut
    // from 19.2 and 33.6.
    GuiStyle label = GuiStyle::Label();
    label.fontSize = 24;
    label.wordWrap = true;
    label.textColor = {1, 1, 1, 1};
    EXPECT_EQ(look.label, label);

    GuiStyle small = look.label;
    small.fontSize = 19;
    small.textColor = {0.7f, 0.7f, 0.7f, 1};
    EXPECT_EQ(look.small, small);

    // The two connection styles come from small, not label, so they take its font of 19 along with
    // the word wrap; header goes back to label.
    GuiStyle ok = look.small;
    ok.bold = true;
    ok.textColor = {0.3f, 0.9f, 0.4f, 1};
    EXPECT_EQ(look.connOkStyle, ok);

    GuiStyle bad = look.small;
    bad.bold = true;
    bad.textColor = {1.0f, 0.55f, 0.2f, 1};
    EXPECT_EQ(look.connBadStyle, bad);

    GuiStyle header = look.label;
    header.fontSize = 33;
    header.bold = true;
    header.textColor = Edition::Accent;
    EXPECT_EQ(look.header, header);
}

TEST(LookStyles, ControlsAndOverlaysStartFromTheToolkitStyles) {
    LookTextures textures;
    MakeTextures(textures);
    Look look = MakeLook(1280, 720, textures);

    GuiStyle field = GuiStyle::TextField();
    field.fontSize = 24;
    field.wordWrap = true;
    EXPECT_EQ(look.field, field);

    GuiStyle button = GuiStyle::Button();
    button.fontSize = 24;
    button.fixedHeight = look.rowH;
    EXPECT_EQ(look.button, button);

    // Not a copy of the app's label: it keeps the toolkit's no-wrap.
    GuiStyle mark = GuiStyle::Label();
    mark.fontSize = 24;
    mark.bold = true;
    mark.textColor = {1.0f, 235.0f / 255.0f, 4.0f / 255.0f, 1.0f};
    // The style points at an image that textures owns, so textures has to live as long as the look
    // is used.
    mark.background = textures.labelBg.get();
    mark.padding = {6, 6, 2, 2};
    EXPECT_EQ(look.markStyle, mark);
    EXPECT_FALSE(look.markStyle.wordWrap);
}

TEST(LookStyles, StatusLineIsWhiteOnTheStatusColourAtEveryBaseSize) {
    LookTextures textures;
    MakeTextures(textures);
    // The width is twice the height, so these are all landscape and the bases are 18 (16 raised),
    // 24, 36 and 80.
    for (int height : {480, 720, 1080, 2400}) {
        Look look = MakeLook(height * 2, height, textures);
        SCOPED_TRACE(height);
        EXPECT_EQ(look.statusStyle.textColor, (Color{1, 1, 1, 1}));
        EXPECT_EQ(look.statusStyle.padding, (GuiPadding{12, 12, 8, 8}));
        EXPECT_EQ(look.statusStyle.fontSize, look.base);
        EXPECT_TRUE(look.statusStyle.wordWrap);
        // Stops here on a mismatch, since the next line reads a pixel through this pointer.
        ASSERT_EQ(look.statusStyle.background, textures.statusBg.get());
        EXPECT_EQ(look.statusStyle.background->Pixel(0, 0), ToRgba8(Edition::StatusColor));
    }
}

TEST(LookRebuild, RotationRebuildsStylesButKeepsTextures) {
    LookTextures textures;
    MakeTextures(textures);
    // The addresses are kept to show that a second MakeTextures call leaves existing images in
    // place instead of making new ones.
    const Image* bg = textures.bg.get();
    const Image* status = textures.statusBg.get();
    const Image* ring = textures.ring.get();
    Look look = MakeLook(1080, 2400, textures);
    EXPECT_FALSE(LookIsStale(look, 1080, 2400));
    EXPECT_TRUE(LookIsStale(look, 2400, 1080));
    // A Look that was never built counts as stale even at 0 x 0, so matching sizes alone are not
    // enough.
    EXPECT_TRUE(LookIsStale(Look{}, 0, 0));

    MakeTextures(textures);
    look = MakeLook(2400, 1080, textures);
    EXPECT_EQ(look.base, 36);
    EXPECT_EQ(textures.bg.get(), bg);
    EXPECT_EQ(textures.statusBg.get(), status);
    EXPECT_EQ(textures.ring.get(), ring);
    EXPECT_EQ(look.statusStyle.background, status);
}

TEST(LookTextures, FlatColours) {
    LookTextures textures;
    MakeTextures(textures);
    ASSERT_EQ(textures.bg->Width(), 1);
    ASSERT_EQ(textures.bg->Height(), 1);
    EXPECT_EQ(textures.bg->Pixel(0, 0), (Rgba8{18, 18, 18, 255}));
    EXPECT_EQ(textures.labelBg->Pixel(0, 0), (Rgba8{0, 0, 0, 191}));
    EXPECT_EQ(textures.statusBg->Pixel(0, 0), (Rgba8{13, 82, 148, 255}));
}

class Ring : public ::testing::Test {
protected:
    ImagePtr ring = MakeRing(128, LookColors::Ring, LookColors::RingOutline);
    const Rgba8 red = ToRgba8(LookColors::Ring);
    const Rgba8 dark = ToRgba8(LookColors::RingOutline);
    const Rgba8 clear{0, 0, 0, 0};
};

TEST_F(Ring, HasHardEdgesAndTheCountedPixels) {
    ASSERT_EQ(ring->Width(), 128);
    ASSERT_EQ(ring->Height(), 128);
    EXPECT_EQ(red, (Rgba8{255, 38, 26, 255}));
    int coloured = 0;
    int outlined = 0;
    for (Rgba8 p : ring->Pixels()) {
        // A blended edge pixel would match none of the three colours and stop the test.
        ASSERT_TRUE(p == red || p == dark || p == clear);
        // A comparison adds 1 or 0, so coloured counts both band colours and outlined just the
        // dark one. The limits below let 1553 to 2327 dark pixels pass.
        coloured += p != clear;
        outlined += p == dark;
    }
    EXPECT_EQ(coloured, 4656);
    // Both edges of the band are outlined, and the bright middle stays the larger part.
    EXPECT_GT(outlined, 4656 / 3);
    EXPECT_LT(outlined, 4656 / 2);
}

// The band is 13 pixels wide: 3 of outline on each side of 7 bright ones.
TEST_F(Ring, RowThroughTheCentre) {
    for (int x = 0; x < 128; ++x) {
        // Mirrors the right half onto the left: x = 127 gives 0 and x = 64 gives 63. Column 0 and
        // those from 14 inwards are clear.
        const int fromEdge = x < 64 ? x : 127 - x;
        const bool outline = (fromEdge >= 1 && fromEdge <= 3) || (fromEdge >= 11 && fromEdge <= 13);
        const Rgba8 expected = fromEdge >= 4 && fromEdge <= 10 ? red : outline ? dark : clear;
        EXPECT_EQ(ring->Pixel(x, 63), expected) << "column " << x;
    }
}

TEST_F(Ring, CentreAndCornersAreTransparent) {
    // These are two of the four pixels that meet at the centre of an image with even sides.
    EXPECT_EQ(ring->Pixel(64, 64), clear);
    EXPECT_EQ(ring->Pixel(63, 63), clear);
    for (auto [x, y] : {std::pair{0, 0}, {127, 0}, {0, 127}, {127, 127}}) EXPECT_EQ(ring->Pixel(x, y), clear);
}

TEST(LookLabels, HookChangesNothing) { EXPECT_EQ(L("Take image"), "Take image"); }

}  // namespace
}  // namespace tarvex
