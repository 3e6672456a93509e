/*
 * Checks text boxes in both forms: a button that opens the on-screen keyboard, and a field edited
 * in place where there is none. With a keyboard, each frame copies the keyboard's text into the
 * box's value, cut to the limit, until the keyboard is released. `kbFor` names the one box that
 * owns the keyboard, so opening another box closes the first. Tests change the fake keyboard or
 * the clock and then call `Show` to let the box follow.
 */
#include <ostream>
#include <string>

#include "ScreenFixture.h"

namespace tarvex {
namespace {

// With an on-screen keyboard the box is a button that opens it.
class KeyboardBox : public ScreenTest {
protected:
    // The main screen's message box is tapped while it shows this text.
    void TapMessage(const std::string& shown) { ASSERT_TRUE(Click(shown)) << gui.Dump(); }
};

// Opening must pass the current message to the keyboard and record which box it is for.
TEST_F(KeyboardBox, TapOpensTheKeyboardForTheMessage) {
    StartMain();
    app->message = "pump";
    Show();
    EXPECT_EQ(Control("pump").style, app->look.field);
    EXPECT_FLOAT_EQ(Control("pump").rect.height, 2 * app->look.rowH);
    const int clearsBefore = gui.KeyboardFocusClears();

    TapMessage("pump");
    ASSERT_EQ(keyboard.opened.size(), 1u);
    const FakeKeyboard::State& kb = keyboard.Current();
    EXPECT_EQ(kb.initialText, "pump");
    EXPECT_TRUE(kb.options.autocorrection);
    EXPECT_TRUE(kb.options.multiline);
    // 0 means no limit.
    EXPECT_EQ(kb.options.characterLimit, 0);
    EXPECT_EQ(app->kbFor, "message");
    EXPECT_GT(gui.KeyboardFocusClears(), clearsBefore) << "the old focus goes before a keyboard opens";
}

// The caret depends on the clock alone: "|" at 20.0 and a space at 20.5. Both stand after the text
// on the screen and never enter `message`.
TEST_F(KeyboardBox, BoxFollowsTheKeyboardWithABlinkingCaret) {
    StartMain();
    Show();
    TapMessage("");
    keyboard.Current().text = "pump trips";

    clock.Set(20.0);  // first half of a second: caret on
    Show();
    EXPECT_EQ(app->message, "pump trips");
    EXPECT_TRUE(gui.Shows("pump trips|"));

    clock.Set(20.5);
    Show();
    EXPECT_TRUE(gui.Shows("pump trips "));
}

TEST_F(KeyboardBox, CancellingKeepsWhatWasTyped) {
    StartMain();
    Show();
    TapMessage("");
    keyboard.Current().text = "pump tr";
    Show();
    keyboard.Current().visible = false;  // cancelled: the keyboard goes, its text stays
    Show();
    EXPECT_EQ(app->message, "pump tr");
    EXPECT_TRUE(gui.Shows("pump tr")) << "no caret once the keyboard is gone";
    EXPECT_EQ(app->kb, nullptr);
    EXPECT_FALSE(app->kbFor);
    EXPECT_TRUE(keyboard.Current().released);

    // `Current()` still returns the released keyboard, so this writes to the one the app has let
    // go of.
    keyboard.Current().text = "changed later";
    Show();
    EXPECT_EQ(app->message, "pump tr") << "a released keyboard no longer feeds the box";
}

TEST_F(KeyboardBox, TappingAgainReopensWithTheCurrentText) {
    StartMain();
    Show();
    TapMessage("");
    keyboard.Current().text = "pump";
    // A whole second puts the caret on, so the box reads "pump|", which is the text the next tap
    // has to match.
    clock.Set(30.0);
    Show();
    TapMessage("pump|");
    ASSERT_EQ(keyboard.opened.size(), 2u);
    // The first keyboard must be both hidden and released before the second takes over, and the
    // second starts from the text typed so far.
    EXPECT_TRUE(keyboard.opened[0]->hidden);
    EXPECT_TRUE(keyboard.opened[0]->released);
    EXPECT_EQ(keyboard.Current().initialText, "pump");
    EXPECT_FALSE(keyboard.Current().released);
}

// The 500 characters must arrive uncut, unlike in the machine name box below.
TEST_F(KeyboardBox, MessageHasNoLimit) {
    StartMain();
    Show();
    TapMessage("");
    keyboard.Current().text = std::string(500, 'a');
    Show();
    EXPECT_EQ(app->message.size(), 500u);
}

// The machine name box of the picker: one line, at most 100 characters.
class MachineNameBox : public ScreenTest {
protected:
    // Replaces the fixture's `draw`, so each event draws the main screen and then this box. The
    // test holds `name` and stores what `TextBox` returns, as a screen would.
    MachineNameBox() {
        draw = [this] {
            app->OnGuiEvent();
            name = app->TextBox("machine", name, 100, false, app->look.rowH);
        };
    }
    std::string name;
};

TEST_F(MachineNameBox, KeyboardStopsAtTheLimit) {
    StartMain();
    Show();
    ASSERT_TRUE(Click("", 1));  // after the empty message box
    const FakeKeyboard::State& kb = keyboard.Current();
    EXPECT_FALSE(kb.options.autocorrection);
    EXPECT_FALSE(kb.options.multiline);
    EXPECT_EQ(kb.options.characterLimit, 100);
    EXPECT_EQ(app->kbFor, "machine");

    // The fake keyboard ignores its own limit and hands over 120 characters, so the cut to 100 has
    // to come from `TextBox`.
    keyboard.Current().text = std::string(120, 'x');
    Show();
    EXPECT_EQ(name, std::string(100, 'x'));
}

// The tool character is four bytes in UTF-8 and two units in UTF-16. After 99 letters it would
// make 101 units and is dropped whole; after 98 it makes exactly 100 and stays, although the
// string is then 102 bytes long.
TEST_F(MachineNameBox, LimitCountsUtf16UnitsAndKeepsCharactersWhole) {
    StartMain();
    Show();
    ASSERT_TRUE(Click("", 1));
    // 99 units, then a character that needs two: it does not fit.
    keyboard.Current().text = std::string(99, 'x') + "\xF0\x9F\x94\xA7";
    Show();
    EXPECT_EQ(name, std::string(99, 'x'));
    keyboard.Current().text = std::string(98, 'x') + "\xF0\x9F\x94\xA7";
    Show();
    EXPECT_EQ(name, keyboard.Current().text);
}

TEST_F(MachineNameBox, OpeningOneBoxClosesTheOther) {
    StartMain();
    Show();
    ASSERT_TRUE(Click(""));  // the message box comes first on the screen
    ASSERT_EQ(app->kbFor, "message");
    keyboard.Current().text = "pump";
    Show();
    // The same empty label now finds the machine box, because the message box is no longer empty.
    ASSERT_TRUE(Click("")) << "the message box now shows its text";
    ASSERT_EQ(keyboard.opened.size(), 2u);
    EXPECT_EQ(app->kbFor, "machine");
    EXPECT_TRUE(keyboard.opened[0]->hidden);
    // One more frame with the new keyboard open shows that its empty text goes to the machine box
    // and does not overwrite the message.
    Show();
    EXPECT_EQ(app->message, "pump") << "the message keeps what its keyboard had";
}

TEST_F(KeyboardBox, CloseKeyboardHidesAndForgetsItEvenWhenHidingFails) {
    StartMain();
    Show();
    TapMessage("");
    // Makes the hide call fail. The app must still release the keyboard, forget its owner and
    // clear the focus once, or the box would stay tied to a keyboard it cannot close.
    keyboard.Current().failHide = true;
    const int clearsBefore = gui.KeyboardFocusClears();
    app->CloseKeyboard();
    EXPECT_TRUE(keyboard.Current().hidden);
    EXPECT_TRUE(keyboard.Current().released);
    EXPECT_EQ(app->kb, nullptr);
    EXPECT_FALSE(app->kbFor);
    EXPECT_EQ(gui.KeyboardFocusClears(), clearsBefore + 1);
}

// The typed text must reach the question before the keyboard is let go, so the log entry is
// checked as well.
TEST_F(KeyboardBox, SendingClosesTheKeyboard) {
    StartMain();
    Show();
    TapMessage("");
    keyboard.Current().text = "pump trips";
    Show();
    ASSERT_TRUE(Click("Send"));
    EXPECT_TRUE(keyboard.Current().hidden);
    EXPECT_EQ(app->kb, nullptr);
    EXPECT_EQ(app->log.front(), "YOU: pump trips");
}

// Without an on-screen keyboard the boxes are edited in place.
class PlainBox : public ScreenTest {
protected:
    // Chosen before the app starts, so the boxes are drawn as fields from the first frame.
    PlainBox() { keyboard.available = false; }
};

TEST_F(PlainBox, MessageIsATextArea) {
    StartMain();
    Show();
    gui.Type("message", "pump trips\nat start");
    Show();
    EXPECT_EQ(app->message, "pump trips\nat start");
    EXPECT_EQ(Control("pump trips\nat start").kind, GuiControlKind::TextArea);
    // Typing in place must not open a keyboard.
    EXPECT_TRUE(keyboard.opened.empty());
}

// How many characters are typed into a one-line box with a given limit, and how many must remain.
struct FieldCase {
    const char* name;
    // 0 gives no limit of its own; the field then stops at 10000, so 10050 typed characters lose
    // 50.
    int maxLength;
    std::size_t typed;
    std::size_t kept;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class PlainField : public PlainBox, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(PlainField, OneLineBoxAcceptsItsLimit) {
    const FieldCase& c = GetParam();
    StartMain();
    std::string name;
    // Captures the local `name` and `c` by reference, so frames may be drawn only while this test
    // body runs.
    draw = [&] {
        app->OnGuiEvent();
        name = app->TextBox("machine", name, c.maxLength, false, app->look.rowH);
    };
    Show();
    gui.Type("machine", std::string(c.typed, 'x'));
    Show();
    EXPECT_EQ(name.size(), c.kept);
    const GuiControl* field = nullptr;
    // Found by id, because the text is as long as the case makes it and says nothing about which
    // box it is.
    for (const GuiControl& control : gui.Controls())
        if (control.id == "machine") field = &control;
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->kind, GuiControlKind::TextField);
    EXPECT_FLOAT_EQ(field->rect.height, app->look.rowH);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainField,
                         ::testing::Values(FieldCase{"MachineName", 100, 120, 100},
                                           FieldCase{"NoLimitGiven", 0, 10050, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
