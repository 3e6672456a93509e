/*
 * Checks the connection row of the main screen: its text, style and layout in each listed state,
 * the warning line below it, and the button that starts a new check. The tests write
 * app->serverState directly, call Show to draw, and then read the recorded controls from gui, so a
 * changed state needs another Show before the controls are looked up.
 */
#include <ostream>
#include <string>
#include <vector>

#include "ScreenFixture.h"

namespace tarvex {
namespace {

// style is a pointer to a member of Look, so the table can name a style before there is a Look;
// the test resolves it against app->look after Show.
struct RowCase {
    const char* name;
    ServerState state;
    GuiStyle Look::*style;
    bool tryAgain;
};

// gtest finds this through the argument's namespace, so it must stay beside RowCase; failures then
// print the name instead of raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// ScreenTest is also used directly with TEST_F, so the parameter comes in through the interface
// and not through TestWithParam.
class StatusRow : public ScreenTest, public ::testing::WithParamInterface<RowCase> {};

// The row draws what the connection state says, in that state's style, with
// "Try again" beside it where the state offers one.
TEST_P(StatusRow, LabelStyleAndTryAgain) {
    const RowCase& c = GetParam();
    StartMain();
    app->serverState = c.state;
    Show();
    const GuiControl& label = Control(app->ConnectionRowText().text);
    EXPECT_EQ(label.kind, GuiControlKind::Label);
    EXPECT_EQ(label.style, app->look.*c.style);
    const GuiControl* button = gui.Find("Try again");
    ASSERT_EQ(button != nullptr, c.tryAgain);
    const Rect area = Area();
    if (!button) {
        EXPECT_FLOAT_EQ(label.rect.width, area.width);
        return;
    }
    // At a rowH of 62.4 the button is 218.4 wide.
    EXPECT_FLOAT_EQ(button->rect.width, 3.5f * app->look.rowH);
    EXPECT_FLOAT_EQ(button->rect.y, label.rect.y);
    EXPECT_FLOAT_EQ(button->rect.Right(), area.Right());
    EXPECT_EQ(button->style, app->look.button);
    EXPECT_LT(label.rect.Right(), button->rect.x);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusRow,
                         ::testing::Values(RowCase{"Checking", ServerState::Checking, &Look::small, false},
                                           RowCase{"Connected", ServerState::Connected, &Look::connOkStyle, false},
                                           RowCase{"WrongKey", ServerState::WrongKey, &Look::connBadStyle, true},
                                           RowCase{"UpdateRequired", ServerState::UpdateRequired, &Look::connBadStyle,
                                                   true},
                                           RowCase{"Offline", ServerState::Offline, &Look::connBadStyle, true},
                                           RowCase{"NoNetwork", ServerState::NoNetwork, &Look::connBadStyle, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, WarningLineUnderTheRowWhileConnected) {
    StartConnected(R"({"company":"Acme","warning":"Plan ends on Friday"})");
    app->DismissSafety();
    Show();
    const GuiControl& row = Control("Connected - Acme");
    const GuiControl& warning = Control("Plan ends on Friday");
    EXPECT_EQ(warning.style, app->look.connBadStyle);
    EXPECT_GT(warning.rect.y, row.rect.y);
    EXPECT_FLOAT_EQ(warning.rect.width, Area().width);

    // The warning has to go with the connected state, without a new answer from the server.
    app->serverState = ServerState::Offline;
    Show();
    EXPECT_FALSE(gui.Shows("Plan ends on Friday"));
}

TEST_F(ScreenTest, TryAgainStartsACheck) {
    StartMain();
    app->serverState = ServerState::Offline;
    // Counted beforehand, since starting the app may already have sent a check.
    const std::size_t checks = Sent("/api/check");
    ASSERT_TRUE(Click("Try again"));
    EXPECT_EQ(Sent("/api/check"), checks + 1);
    EXPECT_EQ(app->serverState, ServerState::Checking);
    Show();
    EXPECT_FALSE(gui.Shows("Try again"));
}

}  // namespace
}  // namespace tarvex
