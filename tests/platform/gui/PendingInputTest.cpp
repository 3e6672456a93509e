#include <gtest/gtest.h>

#include <ostream>

#include "platform/gui/PendingInput.h"

namespace tarvex {
namespace {

// One event of buttons that all carry the armed label, drawn in order.
struct PressCase {
    const char* name;
    WhenDisabled rule;
    int nth;
    std::vector<bool> enabled;  // of each button drawn
    int taken;                  // the button that takes the press, -1 for none
    GuiPress state;
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class Presses : public ::testing::TestWithParam<PressCase> {};

TEST_P(Presses, GoToTheNthButtonOfTheLabel) {
    const PressCase& c = GetParam();
    PendingInput input(c.rule);
    input.Press("Send", c.nth);
    input.BeginEvent();
    EXPECT_FALSE(input.TakePress("Talk", true)) << "another label never takes it";
    int taken = -1;
    for (int i = 0; i < static_cast<int>(c.enabled.size()); ++i)
        if (input.TakePress("Send", c.enabled[i])) taken = i;
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(input.PressState(), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Presses,
    ::testing::Values(PressCase{"First", WhenDisabled::Drop, 0, {true, true}, 0, GuiPress::Delivered},
                      PressCase{"Second", WhenDisabled::Drop, 1, {true, true}, 1, GuiPress::Delivered},
                      PressCase{"NotDrawnYet", WhenDisabled::Drop, 2, {true, true}, -1, GuiPress::Pending},
                      PressCase{"DisabledIsDropped", WhenDisabled::Drop, 0, {false, true}, -1, GuiPress::Refused},
                      PressCase{"DisabledIsPassedOver", WhenDisabled::Wait, 0, {false, true}, 1, GuiPress::Delivered},
                      PressCase{"WaitsForAnEnabledOne", WhenDisabled::Wait, 0, {false}, -1, GuiPress::Pending}),
    [](const auto& info) { return info.param.name; });

TEST(PendingTyping, ReachesItsBoxByIdOrIndexOnce) {
    PendingInput input;
    input.Type("machine", "Press 4");
    input.Type(0, "first box");
    input.BeginEvent();
    EXPECT_EQ(input.TakeTyping("notes", 0, true), "first box");
    EXPECT_EQ(input.TakeTyping("machine", 5, true), "Press");
    EXPECT_FALSE(input.Armed());
    input.BeginEvent();
    EXPECT_EQ(input.TakeTyping("notes", 0, true), std::nullopt);
}

TEST(PendingTyping, ADisabledBoxDropsOrKeepsItByRule) {
    for (WhenDisabled rule : {WhenDisabled::Drop, WhenDisabled::Wait}) {
        PendingInput input(rule);
        input.Type(0, "hello");
        input.BeginEvent();
        EXPECT_EQ(input.TakeTyping("message", 0, false), std::nullopt);
        EXPECT_EQ(input.Armed(), rule == WhenDisabled::Wait);
        input.BeginEvent();
        const auto expected = rule == WhenDisabled::Wait ? std::optional<std::string>("hello") : std::nullopt;
        EXPECT_EQ(input.TakeTyping("message", 0, true), expected);
    }
}

}  // namespace
}  // namespace tarvex
