/*
 * Checks what the main screen draws and how it reacts to presses, by running TarvexApp against a
 * GUI that records its controls. A test starts the app, sets its fields or presses controls, and
 * then reads the recorded controls or the app's fields. The recorder holds the controls of the
 * last event, so a field changed by hand shows up only after another Show. Two tables cover the
 * button rows and the machine line state by state; the remaining tests cover single actions, and
 * layout at several screen sizes.
 */
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ScreenFixture.h"

namespace tarvex {
namespace {

using Strings = std::vector<std::string>;

// The message box is edited in place here, so every button on the screen is
// one of the two rows.
class MainScreen : public ScreenTest {
protected:
    // Set in the constructor so that it already holds when a test body starts the app.
    MainScreen() { keyboard.available = false; }
};

// One row of the button table: a state to put the app in and the exact buttons it must give.
struct ButtonCase {
    const char* name;
    // Runs on the started app before the frame is drawn, so it can set fields directly and needn't
    // reach the state through presses.
    std::function<void(TarvexApp&)> setUp;
    Strings buttons;  // both rows, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure, not
// the raw bytes of the struct.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class MainButtons : public MainScreen, public ::testing::WithParamInterface<ButtonCase> {};

// Compares the whole list, so a button that is extra, missing, out of order or wrongly enabled
// fails the case, not just a wrong label.
TEST_P(MainButtons, ShowAndEnableByTheAppState) {
    StartMain();
    GetParam().setUp(*app);
    Show();
    EXPECT_EQ(Buttons(), GetParam().buttons);
}

// The second row when there is no last image, no close has been asked for and no question is being
// sent.
const Strings IdleSession = {"[New session]", "[Close app]"};

// Joins the two rows into the flat list that Buttons() returns. Rows({"[Talk]", "[Take image]",
// "[Send]"}) gives five entries, the last two being [New session] and [Close app]. The first list
// is taken by value, so appending to it changes no caller's list.
Strings Rows(Strings first, Strings second = IdleSession) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Each case changes the state from the same fresh start, so its difference from EmptyMessage is
// the effect of that state. BlankMessage holds a tab, a newline and two Unicode spaces: the string
// isn't empty, yet Clear must stay hidden. The lambda at the end turns the case name into the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MainButtons,
    ::testing::Values(
        ButtonCase{"EmptyMessage", [](TarvexApp&) {}, Rows({"[Talk]", "[Take image]", "[Send]"})},
        ButtonCase{"Message", [](TarvexApp& a) { a.message = "pump trips"; },
                   Rows({"[Talk]", "[Clear]", "[Take image]", "[Send]"})},
        ButtonCase{"BlankMessage", [](TarvexApp& a) { a.message = " \t\n\u00a0\u2003"; },
                   Rows({"[Talk]", "[Take image]", "[Send]"})},
        ButtonCase{"Busy",
                   [](TarvexApp& a) {
                       // The message is set so that the missing Clear button is due to busy and
                       // not to an empty box. Close app stays enabled, so the user can leave while
                       // a question is out.
                       a.message = "pump trips";
                       a.busy = true;
                   },
                   Rows({"[Talk]", "[Take image]", "[-Working...-]"}, {"[-New session-]", "[Close app]"})},
        ButtonCase{"Dictating",
                   [](TarvexApp& a) {
                       // Dictation disables just the Talk button, under another label; the text
                       // heard so far can still be cleared or sent.
                       a.dictating = true;
                       a.message = "the pump";
                   },
                   Rows({"[-Listening...-]", "[Clear]", "[Take image]", "[Send]"})},
        ButtonCase{"ImageAttached",
                   [](TarvexApp& a) {
                       // Two bytes that form no real picture are enough, because the label depends
                       // on an image being attached and not on its content.
                       a.photoBytes = std::make_shared<const Bytes>(Bytes{1, 2});
                   },
                   Rows({"[Talk]", "[Retake image]", "[Send]"})},
        ButtonCase{"LastImage", [](TarvexApp& a) { a.lastPhoto = std::make_unique<Image>(4, 3); },
                   Rows({"[Talk]", "[Take image]", "[Send]"}, {"[Last image]", "[New session]", "[Close app]"})},
        ButtonCase{"CloseAsked", [](TarvexApp& a) { a.CloseAppButton(); },
                   Rows({"[Talk]", "[Take image]", "[Send]"}, {"[New session]", "[Confirm close]"})},
        ButtonCase{"Closing", [](TarvexApp& a) { a.closing = true; },
                   Rows({"[Talk]", "[Take image]", "[Send]"}, {"[New session]", "[-Closing...-]"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the full order of the screen in one dump, where braces mark the text box and square
// brackets the buttons. The last line is the opening entry of a new session, which the test
// doesn't add itself.
TEST_F(MainScreen, ScreenTopToBottom) {
    StartMain();
    app->message = "pump trips";
    app->status = "Ready";
    Show();
    EXPECT_EQ(gui.Dump(),
              "Connected - Acme\n"
              "Tarvex\n"
              "Problem or reading (tap Talk, or type)\n"
              "{pump trips}\n"
              "[Talk]\n[Clear]\n[Take image]\n[Send]\n"
              "Status: Ready\n"
              "[New session]\n[Close app]\n"
              "AI: New session. Tap Talk and describe the problem, or take an image.\n");
    EXPECT_EQ(Control("Tarvex").style, app->look.header);
    EXPECT_EQ(Control("Status: Ready").style, app->look.statusStyle);
    // Controls are looked up by their text, so the box is found by the message it holds.
    const GuiControl& box = Control("pump trips");
    EXPECT_EQ(box.kind, GuiControlKind::TextArea);
    EXPECT_FLOAT_EQ(box.rect.height, 2 * app->look.rowH);
    EXPECT_EQ(box.style, app->look.field);
}

// Guards against a disabled state leaking into what is drawn next. The two flags disable
// Listening..., Working... and New session, and each control checked here comes right after one of
// these.
TEST_F(MainScreen, ControlsAfterADisabledOneAreEnabled) {
    StartMain();
    app->dictating = true;
    app->busy = true;
    app->lastPhoto = std::make_unique<Image>(4, 3);
    Show();
    EXPECT_TRUE(Control("Take image").enabled);
    EXPECT_TRUE(Control("Last image").enabled);
    EXPECT_TRUE(Control("Close app").enabled);
    // The GUI's own enabled flag must also be back on once the frame ends, or the next frame would
    // start disabled.
    EXPECT_TRUE(gui.Enabled());
}

// The camera may be used while an answer is awaited, but a second question or a new session may
// not be started.
TEST_F(MainScreen, TakeImageTakesPressesWhileAQuestionIsSent) {
    StartMain();
    AskPending("pump trips");
    ASSERT_TRUE(app->busy);
    EXPECT_TRUE(Click("Take image"));
    EXPECT_TRUE(app->CameraOpen());
    // Leaves the camera so that the presses below meet the main screen again.
    ASSERT_TRUE(Click("Cancel"));
    EXPECT_FALSE(Click("Working..."));
    // Read before the next press. A false Click says only that nothing was pressed; this tells
    // that the press was refused.
    EXPECT_EQ(gui.PressState(), GuiPress::Refused);
    EXPECT_FALSE(Click("New session"));
}

TEST_F(MainScreen, SendPutsTheQuestionInTheLog) {
    StartMain();
    app->message = "pump trips";
    ASSERT_TRUE(Click("Send"));
    EXPECT_TRUE(app->busy);
    // Stops the test here on an empty log, because front() on an empty container is undefined.
    ASSERT_FALSE(app->log.empty());
    // The newest entry is at the front, so the question is there right after the press.
    EXPECT_EQ(app->log.front(), "YOU: pump trips");
    Show();
    EXPECT_TRUE(gui.Shows("YOU: pump trips"));
}

TEST_F(MainScreen, EnterInTheQuestionBoxSendsAsSendDoes) {
    StartMain();
    // The count is compared with this starting value, so clears made while the app starts don't
    // matter.
    const int clears = gui.KeyboardFocusClears();
    gui.Type("message", "pump trips");
    gui.PressEnter("message");
    Show();
    EXPECT_EQ(Sent("/api/ask"), 1u);
    EXPECT_EQ(app->log.front(), "YOU: pump trips");
    // The box keeps the keyboard, so the next question can be typed at once.
    EXPECT_EQ(gui.KeyboardFocusClears(), clears);
    // The first question is still out, so this Enter must send nothing. The count stays at 1 and
    // the typed text stays in the box, ready to be sent later.
    gui.Type("message", "and hums");
    gui.PressEnter("message");
    Show();
    EXPECT_EQ(Sent("/api/ask"), 1u) << "one question at a time";
    EXPECT_EQ(app->message, "and hums");
}

TEST_F(MainScreen, ClearEmptiesTheMessageAndGoes) {
    StartMain();
    app->message = "pump trips";
    ASSERT_TRUE(Click("Clear"));
    EXPECT_EQ(app->message, "");
    // Clear is drawn only for a message that isn't blank, so the frame after the press no longer
    // has it.
    Show();
    EXPECT_FALSE(gui.Shows("Clear"));
}

TEST_F(MainScreen, NewSessionStartsAnotherSession) {
    StartMain();
    const std::string before = app->sessionId;
    // Gives the old session an entry of its own. If the log were kept, it would hold more than the
    // single line expected below.
    app->AddLog("YOU: pump trips");
    ASSERT_TRUE(Click("New session"));
    EXPECT_NE(app->sessionId, before);
    EXPECT_EQ(app->log.size(), 1u);
}

TEST_F(MainScreen, LastImageOpensTheMarkupScreenFromTheNextEvent) {
    StartMain();
    app->lastPhoto = std::make_unique<Image>(4, 3);
    ASSERT_TRUE(Click("Last image"));
    EXPECT_TRUE(app->showMarkup);
    // The press only sets the flag; the markup screen replaces the main one when the next frame is
    // drawn.
    Show();
    EXPECT_TRUE(gui.Shows("Back"));
    EXPECT_FALSE(gui.Shows("New session"));
}

// The first press changes the label and the status but closes nothing. The second sets closing,
// after which the button is disabled and can't be pressed again.
TEST_F(MainScreen, CloseTakesTwoPresses) {
    StartMain();
    ASSERT_TRUE(Click("Close app"));
    EXPECT_EQ(app->status, "Closing erases this conversation - press Confirm close");
    ASSERT_TRUE(Click("Confirm close"));
    EXPECT_TRUE(app->closing);
    Show();
    EXPECT_FALSE(Control("Closing...").enabled);
}

TEST_F(MainScreen, ThumbnailIsThreeRowsSquare) {
    StartMain();
    Attach("jpeg");
    Show();
    // Points into the recorder's list of the last event's controls, so it must be used before
    // another frame is drawn.
    const GuiControl* thumb = nullptr;
    for (const GuiControl& c : gui.Controls())
        if (c.kind == GuiControlKind::ImageBox) thumb = &c;
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->image, app->photoThumb.get());
    EXPECT_FLOAT_EQ(thumb->rect.width, 3 * app->look.rowH);
    EXPECT_FLOAT_EQ(thumb->rect.height, 3 * app->look.rowH);
    // The thumbnail sits between the status line and the second row of buttons.
    EXPECT_GT(thumb->rect.y, Control("Status: Ready").rect.y);
    EXPECT_LT(thumb->rect.y, Control("New session").rect.y);
}

// The glasses' screen: the latest answer's first lines show under one row
// of buttons, with the image attached as a small square; the session's
// buttons wait behind More, and nothing lies outside the screen.
TEST_F(MainScreen, OnTheGlassesScreenTheAnswerShowsAndTheRestIsBehindMore) {
    gui.SetScreenSize(640, 360);
    // History is turned on so that Change machine exists. Starting this way also brings up a
    // machine step, which is skipped below to reach the main screen.
    StartConnected(R"({"company":"Acme","history":true})");
    app->DismissSafety();
    app->SkipMachine();
    app->AddLog(
        "AI: Lock out the press first. Then check the clutch air pressure at the regulator: it should read "
        "5.5 bar. If it is low, look for a leak at the rotary union.");
    app->lastPhoto = std::make_unique<Image>(4, 3);
    Attach("jpeg");
    Show();
    EXPECT_EQ(Buttons(), (Strings{"[Talk]", "[Retake image]", "[Send]", "[More]"}));
    for (const GuiControl& c : gui.Controls()) {
        if (c.kind == GuiControlKind::Label) continue;  // the conversation's lines scroll
        SCOPED_TRACE(GuiDumpLine(c));
        EXPECT_TRUE(c.rect.x >= 0 && c.rect.y >= 0 && c.rect.Right() <= 640.01f && c.rect.Bottom() <= 360.01f);
    }
    const GuiControl* thumb = nullptr;
    for (const GuiControl& c : gui.Controls())
        if (c.kind == GuiControlKind::ImageBox) thumb = &c;
    ASSERT_NE(thumb, nullptr);
    // One row at most here, against three rows on the larger screen of ThumbnailIsThreeRowsSquare.
    EXPECT_LE(thumb->rect.height, app->look.rowH);
    const GuiControl& answer = Control(app->log.front());
    // Estimates a text line as 1.2 times the font size: a font size of 20 would give 24, so the
    // view would need a height of at least 72.
    const float line = 1.2f * static_cast<float>(app->look.label.fontSize);
    EXPECT_GE(answer.rect.y, app->convRect.y - 0.01f);
    EXPECT_GE(app->convRect.height, 3 * line) << "at least the answer's first three lines";
    EXPECT_FLOAT_EQ(app->convRect.Bottom(), Area().Bottom());

    ASSERT_TRUE(Click("More"));
    Show();
    EXPECT_EQ(Buttons(), (Strings{"[Last image]", "[Change machine]", "[New session]", "[Close app]", "[Back]"}));
    // The second page must stay open after this press, because the confirming press has to be made
    // on it.
    ASSERT_TRUE(Click("Close app"));
    Show();
    EXPECT_TRUE(gui.Shows("Confirm close")) << "the confirmation is where the first press was";
    ASSERT_TRUE(Click("Back"));
    Show();
    EXPECT_EQ(Buttons(), (Strings{"[Talk]", "[Retake image]", "[Send]", "[More]"}));
}

// At every size from the glasses' up, with every optional row showing,
// nothing is laid out outside the screen, on either page of a short one.
TEST_F(MainScreen, NothingLiesOutsideTheScreenAtAnySize) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 360},
                                                               {700, 400},
                                                               {800, 450},
                                                               {854, 480},
                                                               {960, 540},
                                                               {1024, 600},
                                                               {1280, 720},
                                                               {1920, 1080},
                                                               {720, 1280},
                                                               {1080, 2400}}) {
        // Every size is tried with both pages, each time on a newly started app, so nothing
        // carries over from the pass before.
        for (const bool more : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (more ? " second page" : ""));
            gui.SetScreenSize(w, h);
            StartConnected(R"({"company":"Acme","history":true,"warning":"Licence expires Friday"})");
            app->DismissSafety();
            app->SkipMachine();
            // A long run without spaces makes the question box ask for more height than a short
            // message would.
            app->message = std::string(300, 'x');
            app->lastPhoto = std::make_unique<Image>(4, 3);
            app->lastAnswer = "Check the fuse.";
            Attach("jpeg");
            // Set directly because larger screens have no More button to press.
            app->moreControls = more;
            Show();
            for (const GuiControl& c : gui.Controls()) {
                // The conversation's lines scroll inside their view.
                if (c.kind == GuiControlKind::Label && c.rect.y >= app->convRect.y) continue;
                SCOPED_TRACE(GuiDumpLine(c));
                EXPECT_TRUE(c.rect.x >= -0.01f && c.rect.y >= -0.01f && c.rect.Right() <= w + 0.01f &&
                            c.rect.Bottom() <= h + 0.01f);
            }
            // The skipped lines are covered by checking their view: it must end on the screen and
            // have some height left.
            EXPECT_LE(app->convRect.Bottom(), h + 0.01f);
            EXPECT_GT(app->convRect.height, 0);
        }
    }
}

// One state of the app and the controls it must put between the title and the question's label.
struct MachineCase {
    const char* name;
    bool history;
    ServerState state;
    // 0 stands for no machine chosen.
    std::int32_t machineId;
    bool busy;
    Strings line;  // the label and the button, or nothing
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class MachineLine : public MainScreen, public ::testing::WithParamInterface<MachineCase> {};

// The machine name is the same in all cases, so NoMachine also shows that the id decides the text,
// not the name.
TEST_P(MachineLine, ShowsOnlyWithHistoryWhileConnected) {
    const MachineCase& c = GetParam();
    StartMain();
    app->history = c.history;
    app->serverState = c.state;
    app->machineId = c.machineId;
    app->machineName = "Press 4";
    app->busy = c.busy;
    Show();
    Strings line;
    const auto& controls = gui.Controls();
    // Collects what lies between the title and the label starting with "Problem"; rfind with
    // position 0 tests just the start of the text. The bound is written as i + 1 < size because
    // size() - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < controls.size(); ++i)
        if (controls[i].text == "Tarvex")
            for (std::size_t j = i + 1; j < controls.size() && controls[j].text.rfind("Problem", 0) != 0; ++j)
                line.push_back(GuiDumpLine(controls[j]));
    EXPECT_EQ(line, c.line);
}

// HistoryOff and NotConnected keep machine id 7, so their empty lines come from the missing
// history or connection. Busy disables the button but leaves the label as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, MachineLine,
    ::testing::Values(MachineCase{"NoMachine",
                                  true,
                                  ServerState::Connected,
                                  0,
                                  false,
                                  {"No machine - this session is not saved", "[Change machine]"}},
                      MachineCase{"Machine",
                                  true,
                                  ServerState::Connected,
                                  7,
                                  false,
                                  {"Machine: Press 4 (saving to its history)", "[Change machine]"}},
                      MachineCase{"Busy",
                                  true,
                                  ServerState::Connected,
                                  7,
                                  true,
                                  {"Machine: Press 4 (saving to its history)", "[-Change machine-]"}},
                      MachineCase{"HistoryOff", false, ServerState::Connected, 7, false, {}},
                      MachineCase{"NotConnected", true, ServerState::Offline, 7, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The button shares its row with the label, so it must be as wide as its own text and not
// stretched.
TEST_F(MainScreen, ChangeMachineKeepsItsNaturalWidth) {
    StartMain();
    app->history = true;
    Show();
    const GuiControl& button = Control("Change machine");
    EXPECT_FLOAT_EQ(button.rect.width, gui.CalcSize("Change machine", app->look.button).x);
    EXPECT_EQ(button.style, app->look.button);
    EXPECT_EQ(Control("No machine - this session is not saved").style, app->look.small);
}

// A smaller y is higher up, so the newest entry must have the smaller one. The view starts below
// the last buttons and reaches the bottom and full width of the drawing area.
TEST_F(MainScreen, ConversationShowsTheLogNewestFirstAndFillsWhatIsLeft) {
    StartMain();
    app->AddLog("YOU: pump trips");
    app->AddLog("AI: check the overload relay");
    Show();
    const GuiControl& newest = Control("AI: check the overload relay");
    const GuiControl& older = Control("YOU: pump trips");
    EXPECT_LT(newest.rect.y, older.rect.y);
    EXPECT_EQ(newest.style, app->look.label);
    EXPECT_GT(app->convRect.y, Control("New session").rect.Bottom());
    EXPECT_FLOAT_EQ(app->convRect.Bottom(), Area().Bottom());
    EXPECT_FLOAT_EQ(app->convRect.width, Area().width);
}

// On a small screen the answers must stay readable: the conversation gets at
// least what the question box gets, and the box shrinks to its text.
TEST_F(MainScreen, OnASmallScreenTheConversationGetsAtLeastHalfAndTheBoxShrinks) {
    struct Case {
        int width, height;
        std::string message;
        bool attached;
        bool full;  // the box keeps its two rows
    };
    for (const Case& c : {Case{1280, 720, "", false, true}, Case{854, 480, "", false, false},
                          Case{640, 360, std::string(400, 'x'), true, false}, Case{1080, 2400, "", true, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " text " +
                     std::to_string(c.message.size()) + (c.attached ? " with image" : ""));
        gui.SetScreenSize(c.width, c.height);
        StartMain();
        app->history = true;  // the machine line takes a row, as in the demo
        app->message = c.message;
        if (c.attached) Attach("jpeg");
        Show();
        ASSERT_TRUE(gui.Shows("No machine - this session is not saved"));
        const float box = Control(c.message).rect.height;
        // The height of two lines of text, which is the least the box may shrink to. A shrunk box
        // lies between this and two full rows.
        const float twoLines = gui.CalcHeight("X\nX", app->look.field, Area().width);
        if (c.full) {
            EXPECT_FLOAT_EQ(box, 2 * app->look.rowH);
        } else {
            EXPECT_LT(box, 2 * app->look.rowH);
            EXPECT_GE(box + 0.01f, twoLines);
        }
        // Adding 0.01 allows for float rounding when the two heights come out equal.
        EXPECT_GE(app->convRect.height + 0.01f, box) << "box " << box << ", conversation " << app->convRect.height;
        EXPECT_FLOAT_EQ(app->convRect.Bottom(), Area().Bottom());
    }
}

TEST_F(MainScreen, ScrollBarOffsetIsKept) {
    StartMain();
    // Forty entries give the view enough content to scroll.
    for (int i = 0; i < 40; ++i) app->AddLog("AI: line " + std::to_string(i));
    Show();
    gui.MoveScrollBar(120);
    // Draws once more after the bar has moved, so a layout that put the offset back to 0 would
    // fail.
    Show();
    EXPECT_FLOAT_EQ(app->convScroll.y, 120);
}

}  // namespace
}  // namespace tarvex
