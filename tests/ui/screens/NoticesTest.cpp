/*
 * Checks the two notices that can precede the main screen: the agreement on a first launch and the
 * safety notice on later ones. Stored preferences decide which one appears, and pressing its
 * button leads on to the main screen. The notice text scrolls through convRect and convScroll,
 * which the main screen's conversation also uses.
 */
#include <string>

#include "ScreenFixture.h"
#include "app/Agreement.h"

namespace tarvex {
namespace {

class Notices : public ScreenTest {
protected:
    const GuiControl& Text() const { return Control(Agreement::Text("I understand")); }
};

TEST_F(Notices, FirstLaunchAgreesAndSkipsTheSafetyNotice) {
    // With no stored agreement version the app takes this for a first launch.
    prefs.values.clear();
    StartConnected();
    ASSERT_TRUE(app->showAgreement);
    Show();
    EXPECT_FALSE(gui.Shows("I understand"));
    EXPECT_TRUE(gui.Shows(Agreement::Text("I agree")));
    ASSERT_TRUE(Click("I agree"));
    EXPECT_EQ(prefs.values["agreementVersion"], "2026-11-25");
    EXPECT_FALSE(app->showAgreement);
    // Agreeing covers the safety notice too, so the user isn't shown the same text twice.
    EXPECT_FALSE(app->showSafety);
    Show();
    EXPECT_FALSE(gui.Shows("I understand"));
    EXPECT_TRUE(gui.Shows("Talk"));
}

TEST_F(Notices, LaterLaunchShowsTheSameTextUntilUnderstood) {
    StartConnected();
    Show();
    EXPECT_EQ(gui.Dump(), "Connected - Acme\nTarvex\n" + GuiDumpLine(Text()) + "\n[I understand]\n");
    // The notice asks for the one phrase that works on it.
    EXPECT_NE(Text().text.find("By saying or tapping \"I understand\" you confirm"), std::string::npos);
    EXPECT_EQ(Text().text.find("\"I agree\""), std::string::npos);
    ASSERT_TRUE(Click("I understand"));
    EXPECT_FALSE(app->showSafety);
    Show();
    EXPECT_TRUE(gui.Shows("Talk"));
}

TEST_F(Notices, LayoutOfTheNotice) {
    StartConnected();
    Show();
    const Rect area = Area();
    const GuiControl& title = Control("Tarvex");
    const GuiControl& button = Control("I understand");
    EXPECT_EQ(title.style, app->look.header);
    EXPECT_EQ(Text().style, app->look.label);
    EXPECT_EQ(button.style, app->look.button);
    EXPECT_FLOAT_EQ(button.rect.width, area.width);
    EXPECT_FLOAT_EQ(button.rect.Bottom(), area.Bottom());
    // The text view takes what the button leaves, less the gap.
    EXPECT_GT(app->convRect.y, title.rect.Bottom());
    EXPECT_GE(button.rect.y - app->convRect.Bottom(), app->look.pad);
    EXPECT_FLOAT_EQ(Text().rect.y, app->convRect.y) << "the text starts at the top";
}

TEST_F(Notices, TextScrollsByDraggingAndByItsBar) {
    StartConnected();
    Show();
    const Rect view = app->convRect;
    const float top = Text().rect.y;
    Pointer(GuiEventType::PointerDown, {view.x + 20, view.y + 20});
    // The pointer moves by 20 but the delta says 80, so the offset of 80 shows that scrolling
    // follows the delta.
    EXPECT_TRUE(Pointer(GuiEventType::PointerDrag, {view.x + 20, view.y}, {0, -80}));
    Show();
    EXPECT_FLOAT_EQ(app->convScroll.y, 80);
    EXPECT_FLOAT_EQ(Text().rect.y, top - 80);

    // The bar sets an absolute position: the result is 200, not 80 + 200.
    gui.MoveScrollBar(200);
    Show();
    EXPECT_FLOAT_EQ(app->convScroll.y, 200);
}

TEST_F(Notices, UnderstandingStartsTheNextScreenAtTheTop) {
    StartConnected();
    Show();
    // Without a reset the main screen would open with its conversation scrolled down by 150.
    app->convScroll = {0, 150};
    ASSERT_TRUE(Click("I understand"));
    EXPECT_FLOAT_EQ(app->convScroll.y, 0);
}

}  // namespace
}  // namespace tarvex
