/*
 * Runs parsed scripts against small drawn screens and checks the state each one ends in and what
 * the screen received. Use parses a text and builds the runner over a GUI, a network and glasses
 * that each wrap a recorder or a fake, so it has to come before the first Step. Step moves the
 * clock, draws one frame and then lets the runner act on it; RunFor repeats that until the script
 * leaves Running. Tests with a screen of their own replace `draw`, while the others use AskScreen.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptRunner.h"
#include "ScriptedGlasses.h"
#include "ScriptedGui.h"
#include "ScriptedNetwork.h"
#include "fakes/FakeGlassesVoice.h"
#include "fakes/FakeNetwork.h"
#include "platform/gui/GuiRecorder.h"

namespace tarvex {
namespace {

using State = ScriptRunner::State;
// Frame limits translate into script time through this: RunFor(60) covers one second, and a
// timeout of 0.2 s runs out after about 12 frames.
constexpr double FrameSeconds = 1.0 / 60;

// A small stand-in for the app: a terms screen, then a text box, a Send
// button enabled only with text, and the answer line.
struct AskScreen {
    bool agreed = false;
    std::string message;
    std::string answer;
    int sends = 0;

    // Runs twice per frame, once for layout and once for repaint, so a press must be reported in
    // just one of the two events for `sends` to stay at 1.
    void Draw(Gui& gui) {
        const GuiStyle style = GuiStyle::Label();
        if (!agreed) {
            gui.Label("Please accept the terms", style);
            if (gui.Button("I agree", style)) agreed = true;
            // The event that takes the press still draws nothing below the notice; the text box
            // first appears in the next event.
            return;
        }
        // The 12 is a limit in characters: "pump trips" has 10 and arrives whole.
        message = gui.TextField("message", message, 12, style);
        // Checked after the text box, so text typed in this event already enables Send.
        gui.SetEnabled(!message.empty());
        if (gui.Button("Send", style)) {
            answer = "AI: about " + message;
            message.clear();
            ++sends;
        }
        // Keeps the disabled state to Send alone, so that the answer line is drawn enabled.
        gui.SetEnabled(true);
        gui.Label(answer, style);
    }
};

// Frames as the host runs them: a layout and a repaint event, then the script step.
class ScriptRun : public testing::Test {
protected:
    // May be called again within a test: the runner is replaced, but the clock, the GUI, the
    // network and the glasses carry on from where they were.
    void Use(const std::string& text) {
        ParsedScript parsed = ParseScript(text);
        ASSERT_EQ(parsed.error, std::nullopt) << *parsed.error;
        runner.emplace(std::move(parsed.commands), gui, network, glasses);
    }
    // Each event is opened on the recorder first and then on the wrapper around it.
    void Frame() {
        for (GuiEventType type : {GuiEventType::Layout, GuiEventType::Repaint}) {
            recorder.BeginEvent(type);
            gui.BeginEvent();
            draw(gui);
            gui.EndEvent();
        }
    }
    State Step() {
        // The clock moves before the runner sees it, so the first step happens at 1/60 s and not
        // at 0. Tests that measure a wait subtract that one frame.
        now += FrameSeconds;
        Frame();
        return runner->Step(now);
    }
    // Frames until the script leaves Running, at most `limit` of them.
    State RunFor(int limit) {
        State s = State::Running;
        // A result of Running means the limit was used up. The state is tested before each step,
        // so a script that has ended is not stepped again here.
        for (int i = 0; i < limit && s == State::Running; ++i) s = Step();
        return s;
    }

    // Members are built in the order they are declared, so each wrapped object has to stand above
    // its wrapper, and the runner below everything it is given.
    GuiRecorder recorder{480, 800};
    ScriptedGui gui{recorder};
    FakeNetwork real;
    ScriptedNetwork network{real};
    FakeGlassesVoice realGlasses;
    ScriptedGlasses glasses{realGlasses};
    std::optional<ScriptRunner> runner;
    double now = 0;
    AskScreen app;
    std::function<void(Gui&)> draw = [this](Gui& g) { app.Draw(g); };
};

TEST_F(ScriptRun, AcceptsTermsTypesSendsAndSeesTheAnswer) {
    Use("press I agree\ntype pump trips\npress Send\nwait-for AI: about pump\nquit\n");
    EXPECT_EQ(RunFor(100), State::Quit);
    EXPECT_TRUE(app.agreed);
    EXPECT_EQ(app.sends, 1);
    EXPECT_EQ(app.answer, "AI: about pump trips");
    EXPECT_EQ(app.message, "");
}

// The screen stops drawing the button once it is accepted, so the script can finish only by
// pressing the one notice shown.
TEST_F(ScriptRun, AcceptPressesWhicheverNoticeShows) {
    for (const std::string notice : {"I agree", "I understand"}) {
        SCOPED_TRACE(notice);
        bool accepted = false;
        draw = [&](Gui& g) {
            if (!accepted && g.Button(notice, GuiStyle::Button())) accepted = true;
        };
        Use("accept\n");
        EXPECT_EQ(RunFor(10), State::Finished);
        EXPECT_TRUE(accepted);
    }
    // Replaced before another frame is drawn, because the previous function refers to variables of
    // the loop that no longer exist.
    draw = [](Gui& g) { g.Button("Talk", GuiStyle::Button()); };
    Use("timeout 0.2\naccept\n");
    EXPECT_EQ(RunFor(60), State::Failed);
    EXPECT_EQ(runner->Failure(),
              "script line 2: accept: no notice showed \"I agree\" or \"I understand\" within 0.2 s");
}

// After AwaitMore an empty queue leaves the state at Running. Only EndOfInput lets the runner
// report Finished.
TEST_F(ScriptRun, MoreCommandsAreAwaitedUntilTheInputEnds) {
    Use("press I agree\n");
    runner->AwaitMore();
    EXPECT_EQ(RunFor(30), State::Running) << "waits for the next line";
    EXPECT_TRUE(app.agreed);
    runner->Add(ParseScript("type pump\npress Send\n").commands);
    EXPECT_EQ(RunFor(30), State::Running);
    EXPECT_EQ(app.sends, 1);
    runner->EndOfInput();
    EXPECT_EQ(RunFor(2), State::Finished);
}

TEST_F(ScriptRun, EachCommandLooksAtAFrameDrawnAfterThePreviousTookEffect) {
    // The status is drawn above the button, so the repaint that takes the
    // press still shows the old status; only the next frame shows the new one.
    std::string status = "Idle";
    draw = [&](Gui& g) {
        g.Label(status, GuiStyle::Label());
        if (g.Button("Go", GuiStyle::Button())) status = "Busy";
    };
    // If wait-for looked at the repaint that took the press, it would find the old "Idle" and the
    // script would finish. Failing after 0.3 s proves that it looked at a later frame.
    Use("timeout 0.3\npress Go\nwait-for Idle\n");
    EXPECT_EQ(RunFor(100), State::Failed);
    EXPECT_EQ(status, "Busy");
}

TEST_F(ScriptRun, PressGoesToTheFirstEnabledButtonWithExactlyThatText) {
    int first = 0, second = 0, near = 0;
    draw = [&](Gui& g) {
        const GuiStyle s = GuiStyle::Button();
        g.Button("OK ", s);  // not exactly the label
        // A disabled button with the right text is passed over, not waited for, since an enabled
        // one follows it.
        g.SetEnabled(false);
        g.Button("OK", s);
        g.SetEnabled(true);
        if (g.ButtonAt({0, 100, 50, 20}, "OK", s)) ++first;
        if (g.Button("OK", s)) ++second;
        if (g.Button("OK ", s)) ++near;
    };
    Use("press OK\n");
    EXPECT_EQ(RunFor(10), State::Finished);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(near, 0);
}

// The glasses' side of a stand-in app: each frame takes what the service
// handed over and offers the phrases of the screen, as the controller does.
TEST_F(ScriptRun, GlassesPhrasesReachTheAppInTheNextFrameAndItsOfferIsWaitedFor) {
    std::vector<GlassesMessage> seen;
    std::vector<std::string> offered = {"I agree"};
    draw = [&](Gui& g) {
        // Messages are taken in one event per frame, and the offer is renewed after them, so a
        // phrase that changes the screen changes the offer in the same frame.
        if (g.Event().type != GuiEventType::Layout) return;
        for (GlassesMessage& m : glasses.TakeMessages()) {
            if (m.argument == "i agree") offered = {"Talk", "Take image"};
            seen.push_back(std::move(m));
        }
        glasses.SetCommands(offered);
    };
    // The second name comes back as the first field of each message, with "Dictation" or
    // "DictationError" appended for those two kinds.
    glasses.Start("TarvexApp", "OnGlassesCommand");
    Use("wait-for-command i AGREE\nsay i agree\nwait-for-command Take image\ndictate the pump\ndictation-fails\n");
    EXPECT_EQ(RunFor(20), State::Finished);
    EXPECT_EQ(seen, (std::vector<GlassesMessage>{{"OnGlassesCommand", "i agree"},
                                                 {"OnGlassesCommandDictation", "the pump"},
                                                 {"OnGlassesCommandDictationError", "dictation failed"}}));
    EXPECT_EQ(realGlasses.handedOver.back(), offered);
}

TEST_F(ScriptRun, WaitForCommandFailsWithThePhraseItWaitedFor) {
    glasses.SetCommands({"Talk"});
    Use("timeout 0.2\nwait-for-command Send\n");
    EXPECT_EQ(RunFor(60), State::Failed);
    EXPECT_EQ(runner->Failure(),
              "script line 2: wait-for-command Send: the glasses were not offered \"Send\" within 0.2 s");
}

TEST_F(ScriptRun, PressWaitsForTheButtonToAppear) {
    int frames = 0;
    bool pressed = false;
    draw = [&](Gui& g) {
        // Counts repaints only, so once per frame. The button first shows in frame 21, about 0.35
        // s in and well inside the timeout of 1 s.
        if (g.Event().type == GuiEventType::Repaint) ++frames;
        if (frames > 20 && g.Button("Retry", GuiStyle::Button())) pressed = true;
    };
    Use("timeout 1\npress Retry\n");
    EXPECT_EQ(RunFor(60), State::Finished);
    EXPECT_TRUE(pressed);
}

TEST_F(ScriptRun, TimesOutWithTheLineAndWhatItWaitedFor) {
    struct Case {
        std::string script;
        std::string failure;
    };
    for (const Case& c :
         {Case{"timeout 0.5\n\npress Missing\n",
               "script line 3: press Missing: no enabled button \"Missing\" took a press within 0.5 s"},
          Case{"timeout 0.5\nwait-for AI: never\n",
               "script line 2: wait-for AI: never: no drawn text contained \"AI: never\" within 0.5 s"}}) {
        SCOPED_TRACE(c.script);
        // Restarts the clock for each case, since the wait below is measured from zero.
        now = 0;
        Use(c.script);
        EXPECT_EQ(RunFor(100), State::Failed);
        EXPECT_EQ(runner->Failure(), c.failure);
        const double waited = now - FrameSeconds;  // the command started in the first frame
        EXPECT_GE(waited, 0.5);
        // Thirty frames make up 0.5 s; the upper bound leaves room for one more, as the clock is a
        // sum of rounded steps.
        EXPECT_LT(waited, 0.5 + 2 * FrameSeconds) << "fails at the deadline, not later";
    }
}

TEST_F(ScriptRun, ADisabledButtonIsNeverPressed) {
    app.agreed = true;  // Send is drawn disabled: the box is empty
    Use("timeout 0.2\npress Send\n");
    EXPECT_EQ(RunFor(100), State::Failed);
    EXPECT_EQ(app.sends, 0);
}

TEST_F(ScriptRun, ZeroTimeoutStillPressesAButtonThatIsThere) {
    Use("timeout 0\npress I agree\n");
    EXPECT_EQ(RunFor(5), State::Finished);
    EXPECT_TRUE(app.agreed);
}

TEST_F(ScriptRun, TypingGoesToTheFirstTextBoxCutToItsLength) {
    std::string first = "old", second = "other";
    draw = [&](Gui& g) {
        const GuiStyle s = GuiStyle::TextField();
        first = g.TextArea("notes", first, 5, s);
        second = g.TextField("name", second, 0, s);
    };
    // The text replaces "old" and is not added to it. The first five characters, "Ωhm m", take six
    // bytes because Ω needs two in UTF-8.
    Use("type Ωhm meter reading\n");
    EXPECT_EQ(RunFor(5), State::Finished);
    EXPECT_EQ(first, "Ωhm m") << "five characters, not five bytes";
    EXPECT_EQ(second, "other");
}

TEST_F(ScriptRun, TypingWaitsWhileTheFirstTextBoxIsDisabled) {
    bool locked = true;
    std::string text;
    draw = [&](Gui& g) {
        g.SetEnabled(!locked);
        text = g.TextField("message", text, 0, GuiStyle::TextField());
    };
    Use("type hello\n");
    EXPECT_EQ(RunFor(20), State::Running);
    EXPECT_EQ(text, "");
    locked = false;
    EXPECT_EQ(RunFor(5), State::Finished);
    EXPECT_EQ(text, "hello");
}

TEST_F(ScriptRun, WaitForMatchesPartOfAnyDrawnText) {
    std::string box = "draft";
    draw = [&](Gui& g) {
        g.Label("Status: Ready", GuiStyle::Label());
        g.Button("Close app", GuiStyle::Button());
        box = g.TextField("m", box, 0, GuiStyle::TextField());
    };
    // The three waits match part of a label, of a button's caption and of a text box's content, in
    // three frames at most.
    Use("wait-for Ready\nwait-for lose ap\nwait-for raf\n");
    EXPECT_EQ(RunFor(3), State::Finished);
}

TEST_F(ScriptRun, SleepWaitsOnTheHostClock) {
    // The sleep ends by the clock, after about 30 frames; the limit of 1000 is only a guard
    // against a script that never ends.
    Use("sleep 0.5\nquit\n");
    EXPECT_EQ(RunFor(1000), State::Quit);
    const double slept = now - FrameSeconds;
    EXPECT_GE(slept, 0.5);
    EXPECT_LT(slept, 0.5 + 2 * FrameSeconds);
}

TEST_F(ScriptRun, NetworkOverridesWhatTheAppReadsFromThenOn) {
    real.now = Reachability::LocalNetwork;
    // The sleep of about six frames holds back the second override, so that the state after the
    // first can be checked in between.
    Use("network none\nsleep 0.1\nnetwork mobile\n");
    Step();
    EXPECT_EQ(network.Current(), Reachability::NoNetwork);
    real.now = Reachability::LocalNetwork;
    EXPECT_EQ(network.Current(), Reachability::NoNetwork) << "the real network no longer counts";
    EXPECT_EQ(RunFor(20), State::Finished);
    EXPECT_EQ(network.Current(), Reachability::MobileData);
}

TEST_F(ScriptRun, CommandsAfterQuitDoNotRun) {
    Use("quit\npress I agree\n");
    EXPECT_EQ(RunFor(10), State::Quit);
    EXPECT_FALSE(app.agreed);
}

}  // namespace
}  // namespace tarvex
