/*
 * Drives the app through simulated GUI events and checks which screen is drawn and where its
 * controls land. Table rows set the flags, screen size or safe area, the fixture starts the app
 * and runs an event, and the expectations read back the recorded controls and the app's own layout
 * state. Screen size and safe area are set before the app starts, so the first look is already
 * built for them; the rotation test then changes the size mid-run to exercise a rebuild.
 */
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "app/Agreement.h"

namespace tarvex {
namespace {

// Which screen one GUI event drew, told by the button only that screen has.
std::string ScreenShown(const std::vector<std::string>& buttons) {
    // The outer loop runs over the markers, so their order here decides, not the drawing order:
    // buttons "[Back]", "[Cancel]" give "[Cancel]".
    for (const char* marker : {"[I agree]", "[I understand]", "[Skip]", "[Cancel]", "[Back]", "[New session]"})
        for (const std::string& b : buttons)
            if (b == marker) return marker;
    // Neither word equals a marker, so an empty or unrecognised screen fails the row and the
    // message tells the two apart.
    return buttons.empty() ? "nothing" : "unknown";
}

// One row of the routing table. Several flags may be set at once; shown names the button of the
// screen that must win.
struct RouteCase {
    const char* name;
    bool terms;
    bool safety;
    bool picking;
    bool markup;
    bool image;
    std::string shown;
    // Last and defaulted, so rows that leave it out run with the camera closed.
    bool camera = false;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ScreenRoute : public ScreenTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ScreenRoute, FirstRowThatHoldsIsTheOnlyScreenDrawn) {
    const RouteCase& c = GetParam();
    StartConnected();
    if (c.camera) app->OpenCamera();  // before the flags: opening the camera leaves the markup screen
    app->showAgreement = c.terms;
    app->showSafety = c.safety;
    app->showMarkup = c.markup;
    // Without a photo the markup flag alone must not select the markup screen, and the main
    // screen's "[New session]" is expected.
    if (c.image) app->lastPhoto = std::make_unique<Image>(4, 3);
    app->history = true;
    app->pickMachine = c.picking;
    Show();
    EXPECT_EQ(ScreenShown(Buttons()), c.shown) << gui.Dump();
}

// The rows peel off one condition at a time from the top, so each expected screen wins while lower
// ones are still requested. The generator's names must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ScreenRoute,
    ::testing::Values(RouteCase{"TermsBeatEverything", true, true, true, true, true, "[I agree]", true},
                      RouteCase{"SafetyBeatsPicker", false, true, true, true, true, "[I understand]"},
                      RouteCase{"PickerBeatsCamera", false, false, true, true, true, "[Skip]", true},
                      RouteCase{"CameraBeatsMarkup", false, false, false, true, true, "[Cancel]", true},
                      RouteCase{"MarkupWithItsImage", false, false, false, true, true, "[Back]"},
                      RouteCase{"MarkupWithoutImageIsMain", false, false, false, true, false, "[New session]"},
                      RouteCase{"OtherwiseMain", false, false, false, false, true, "[New session]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, TermsScreenIsAllThatIsDrawn) {
    StartConnected();
    app->showAgreement = true;
    Show();
    // Compares the whole dump, so any extra control fails. The agreement's line is formatted from
    // the drawn control itself, which pins its presence and place but not its styling.
    EXPECT_EQ(gui.Dump(),
              "Connected - Acme\nTarvex\n" + GuiDumpLine(Control(Agreement::Text("I agree"))) + "\n[I agree]\n");
}

TEST_F(ScreenTest, BackgroundCoversTheScreenAndControlsAreTinted) {
    StartMain();
    Show();
    const auto& controls = gui.Controls();
    // Stops the test here when nothing was drawn, because front() on an empty vector is undefined.
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.front().kind, GuiControlKind::Texture);
    EXPECT_EQ(controls.front().image, app->textures.bg.get());
    EXPECT_EQ(controls.front().rect, (Rect{0, 0, 1280, 720}));
    // Starts at 1 because control 0 is the background texture checked above.
    for (std::size_t i = 1; i < controls.size(); ++i)
        EXPECT_EQ(controls[i].tint, Edition::ButtonTint) << GuiDumpLine(controls[i]);
}

struct SizeCase {
    const char* name;
    int width;
    int height;
    float rowH;
    float pad;
    float scrollBarW;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ScreenSize : public ScreenTest, public ::testing::WithParamInterface<SizeCase> {};

// The first event on a screen builds the look for its size before anything is drawn.
TEST_P(ScreenSize, FirstEventBuildsTheLookForTheScreen) {
    const SizeCase& c = GetParam();
    gui.SetScreenSize(c.width, c.height);
    StartMain();
    // Runs a single Layout event, so the values below must come from the very first one.
    gui.BeginEvent(GuiEventType::Layout);
    app->OnGuiEvent();
    EXPECT_FLOAT_EQ(Control("Send").rect.height, c.rowH);
    EXPECT_FLOAT_EQ(Control("Send").style.fixedHeight, c.rowH);
    EXPECT_FLOAT_EQ(gui.ScrollBarWidth(), c.scrollBarW);
    const Rect row = Control(app->ConnectionRowText().text).rect;
    EXPECT_FLOAT_EQ(row.x, c.pad);
    EXPECT_FLOAT_EQ(row.y, c.pad);
}

// In each row the sizes keep the same ratios to one base: row height 2.6, margin 0.6, scroll bar
// 1.6. For 1080x2400 the base is 53, giving 137.8, 31.8 and 84.8; for 854x480 it is 18.
INSTANTIATE_TEST_SUITE_P(Table, ScreenSize,
                         ::testing::Values(SizeCase{"Phone1080x2400", 1080, 2400, 137.8f, 31.8f, 84.8f},
                                           SizeCase{"Small854x480", 854, 480, 46.8f, 10.8f, 28.8f},
                                           SizeCase{"Square1080", 1080, 1080, 62.4f, 14.4f, 38.4f},
                                           SizeCase{"Portrait480x800", 480, 800, 46.8f, 10.8f, 28.8f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, RotationRebuildsTheStylesOnceAndKeepsTheTextures) {
    gui.SetScreenSize(1080, 2400);
    StartMain();
    Show();
    // Plain pointers kept for identity checks: after the rotation the same image objects must
    // still be in use.
    const Image* bg = app->textures.bg.get();
    const Image* labelBg = app->textures.labelBg.get();
    const Image* statusBg = app->textures.statusBg.get();
    const Image* ring = app->textures.ring.get();

    // A rebuild would set the scroll-bar width again; while the size stays, none runs.
    gui.SetScrollBarWidth(1);
    Show();
    // The 1 is a sentinel: a rebuild at this size would have replaced it with 84.8.
    EXPECT_EQ(gui.ScrollBarWidth(), 1);

    gui.SetScreenSize(2400, 1080);
    gui.BeginEvent(GuiEventType::Layout);
    app->OnGuiEvent();
    // Base 36 gives the next two values: 36 x 1.6 = 57.6 for the scroll bar and 36 x 2.6 = 93.6
    // for the row.
    EXPECT_EQ(app->look.base, 36);
    EXPECT_FLOAT_EQ(gui.ScrollBarWidth(), 57.6f);
    EXPECT_FLOAT_EQ(Control("Send").rect.height, 93.6f) << "the same event is laid out with the new size";
    EXPECT_EQ(gui.Controls().front().rect, (Rect{0, 0, 2400, 1080}));
    EXPECT_EQ(app->textures.bg.get(), bg);
    EXPECT_EQ(app->textures.labelBg.get(), labelBg);
    EXPECT_EQ(app->textures.statusBg.get(), statusBg);
    EXPECT_EQ(app->textures.ring.get(), ring);
    // The rebuilt style must point at the kept texture, not merely leave it alive.
    EXPECT_EQ(app->look.statusStyle.background, statusBg);

    // Puts the sentinel back, since the rebuild overwrote it with 57.6.
    gui.SetScrollBarWidth(1);
    Show();
    EXPECT_EQ(gui.ScrollBarWidth(), 1) << "rebuilt once, not on every event after the rotation";
}

struct SafeCase {
    const char* name;
    Rect safe;  // y upwards from the bottom, as the platform reports it
    Rect area;  // screen coordinates
};

void PrintTo(const SafeCase& c, std::ostream* os) { *os << c.name; }

class SafeArea : public ScreenTest, public ::testing::WithParamInterface<SafeCase> {};

// The area shows as the status row's top-left corner and width, and the
// conversation view's bottom edge.
TEST_P(SafeArea, AreaIsTheSafeAreaLessTheMargin) {
    // The safe area is set before the app starts, so the first layout already uses it.
    const SafeCase& c = GetParam();
    gui.SetSafeArea(c.safe);
    StartMain();
    Show();
    const Rect row = Control(app->ConnectionRowText().text).rect;
    EXPECT_FLOAT_EQ(row.x, c.area.x);
    EXPECT_FLOAT_EQ(row.y, c.area.y);
    EXPECT_FLOAT_EQ(row.width, c.area.width);
    EXPECT_FLOAT_EQ(app->convRect.Bottom(), c.area.Bottom());
}

// 1280 x 720, margin 14.4.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeArea,
    ::testing::Values(SafeCase{"WholeScreen", {0, 0, 1280, 720}, {14.4f, 14.4f, 1251.2f, 691.2f}},
                      SafeCase{"NotchAtTheTop", {0, 0, 1280, 640}, {14.4f, 94.4f, 1251.2f, 611.2f}},
                      SafeCase{"BarAtTheBottom", {0, 48, 1280, 672}, {14.4f, 14.4f, 1251.2f, 643.2f}},
                      SafeCase{"NotchAtTheSide", {100, 0, 1180, 720}, {114.4f, 14.4f, 1151.2f, 691.2f}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
