/*
 * Checks which phrases the app offers the glasses on a screen, and what the app does when one of
 * them is heard. A case puts the app on a screen through the fixture's helpers, then either reads
 * the current phrase list or says a phrase, which the app takes in during the next frame. The
 * dispatch cases compare two snapshots of the app's state, before and after the phrase, and put
 * the difference into words. The tests after the tables follow one course of events over time:
 * confirming a close, voice commands that cannot listen, reading answers aloud and dictated text.
 */
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "GlassesFixture.h"
#include "device/CameraCapture.h"

namespace tarvex {
namespace {

using Phrases = std::vector<std::string>;

// The phrase lists of the screens.

struct ListCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, or GoogleTest rejects the suite.
    std::string name;
    // Gets the fixture as a GlassesTest from outside the class, so a case can call its public
    // members alone; that is why the fixture republishes AskPending, Attach and Frame.
    std::function<void(GlassesTest&)> setUp;
    // The whole list in order: the labels, then one "Select" phrase for each label, then the
    // scrolling pair where the screen has it. Five labels give "Select one" to "Select five".
    Phrases phrases;
};

// Joins the fixture with the table, which lets TEST_P hand one row to each test; the fixture
// already is the test class, so the second base adds just the parameter.
class PhraseListTest : public GlassesTest, public ::testing::WithParamInterface<ListCase> {
public:
    void Put() { GetParam().setUp(*this); }
};

TEST_P(PhraseListTest, OffersTheLabelsTheirPositionsAndScrolling) {
    Put();
    // Compares the lists as wholes, so a phrase that is extra, missing or out of order fails the
    // case.
    EXPECT_EQ(app->CurrentGlassesCommands(), GetParam().phrases);
}

const ListCase ListCases[] = {
    {"Terms", [](GlassesTest& t) { t.StartTerms(); }, {"I agree", "Select one", "Scroll down", "Scroll up"}},
    {"Safety", [](GlassesTest& t) { t.StartSafety(); }, {"I understand", "Select one", "Scroll down", "Scroll up"}},
    {"ExampleMain",
     [](GlassesTest& t) { t.StartExampleMain(); },
     {"Talk", "Take image", "Send", "New session", "Close app", "Select one", "Select two", "Select three",
      "Select four", "Select five", "Scroll down", "Scroll up"}},
    {"MainWithEverything",
     [](GlassesTest& t) {
         t.StartExampleMain();
         TarvexApp& a = t.App();
         // Against ExampleMain, the steps from here add three labels and reword two. Being offline
         // brings "Try again", the message "Clear" and the earlier photo "Last image", while the
         // attachment makes it "Retake image" and the asked close "Confirm close". Five and three
         // make eight, hence "Select eight".
         a.serverState = ServerState::Offline;
         a.message = "the belt slips";
         t.Attach("jpeg");
         a.lastPhoto = std::make_unique<Image>(2, 2);
         a.CloseAppButton();
     },
     {"Try again", "Talk", "Clear", "Retake image", "Send", "Last image", "New session", "Confirm close", "Select one",
      "Select two", "Select three", "Select four", "Select five", "Select six", "Select seven", "Select eight",
      "Scroll down", "Scroll up"}},
    // The labels name the operations, not the captions the buttons show meanwhile.
    {"MainBusyAndDictating",
     [](GlassesTest& t) {
         t.StartExampleMain();
         TarvexApp& a = t.App();
         // The ask stays unanswered, so the app is busy when the next message is typed. "Clear" is
         // then not offered although there is text, and the list equals that of ExampleMain.
         t.AskPending("the belt slips");
         a.message = "and squeals";
         a.StartTalking();
     },
     {"Talk", "Take image", "Send", "New session", "Close app", "Select one", "Select two", "Select three",
      "Select four", "Select five", "Scroll down", "Scroll up"}},
    {"MainWithHistory",
     [](GlassesTest& t) {
         t.StartExampleMain();
         TarvexApp& a = t.App();
         // Adds "Change machine" after "Send", which moves "New session" from the fourth position
         // to the fifth and "Close app" to the sixth.
         a.history = true;
     },
     {"Talk", "Take image", "Send", "Change machine", "New session", "Close app", "Select one", "Select two",
      "Select three", "Select four", "Select five", "Select six", "Scroll down", "Scroll up"}},
    {"MainWhileChecking",
     [](GlassesTest& t) {
         t.StartExampleMain();
         TarvexApp& a = t.App();
         // A check under way is not the same as being offline: "Try again" stays away until the
         // service is known to be out of reach.
         a.serverState = ServerState::Checking;
         // White space alone counts as no message, so there is no "Clear".
         a.message = " \t ";
     },
     {"Talk", "Take image", "Send", "New session", "Close app", "Select one", "Select two", "Select three",
      "Select four", "Select five", "Scroll down", "Scroll up"}},
    {"Markup",
     [](GlassesTest& t) {
         t.StartExampleMain();
         TarvexApp& a = t.App();
         // The markup screen needs both the image and the flag; MarkupWithoutImage below sets the
         // flag alone and stays on the main screen.
         a.lastPhoto = std::make_unique<Image>(2, 2);
         a.showMarkup = true;
     },
     {"Talk", "Back", "Select one", "Select two", "Scroll down", "Scroll up"}},
    {"Camera",
     [](GlassesTest& t) {
         t.StartExampleMain();
         // The camera's labels replace those of the main screen, and there is nothing to scroll,
         // so the list ends with the positions.
         t.App().OpenCamera();
     },
     {"Capture", "Zoom out", "Zoom in", "Cancel", "Select one", "Select two", "Select three", "Select four"}},
    // Markup without an image to show is the main screen.
    {"MarkupWithoutImage",
     [](GlassesTest& t) {
         t.StartExampleMain();
         TarvexApp& a = t.App();
         a.showMarkup = true;
     },
     {"Talk", "Take image", "Send", "New session", "Close app", "Select one", "Select two", "Select three",
      "Select four", "Select five", "Scroll down", "Scroll up"}},
};

INSTANTIATE_TEST_SUITE_P(Screens, PhraseListTest, ::testing::ValuesIn(ListCases),
                         [](const auto& info) { return info.param.name; });

// What one phrase does, by screen.

// What a phrase changed, in a few words ("" when nothing).
struct Seen {
    // Look fills these fields by position, so one that is added or moved here has to be added or
    // moved there as well.
    bool cameraOpen;
    float zoom;
    bool photo;
    bool dictating;
    // Requests are counted rather than flagged, so a new one shows even if others were sent during
    // the set-up.
    std::size_t asks;
    std::size_t checks;
    std::string sessionId;
    float scroll;
    bool showMarkup;
    bool showSafety;
    bool showAgreement;
    double closeAskedAt;
    std::string message;
};

struct DispatchCase {
    // One of the names Put tests for. "main" has no branch of its own: a name that matches none of
    // them gives the plain main screen, so a misspelt one does too.
    std::string screen;
    std::string phrase;
    // The exact text Effect must return, with several changes joined by "+"; empty means that
    // nothing Effect looks at has changed.
    std::string effect;
};

// Runs one phrase on one screen. Put builds the screen, Look takes a snapshot, and Effect turns
// two snapshots into the words the table holds.
class DispatchTest : public GlassesTest, public ::testing::WithParamInterface<DispatchCase> {
protected:
    void Put(const std::string& screen) {
        // The terms and the safety notice come before the main screen, so these two return before
        // StartExampleMain would go past them.
        if (screen == "terms") return StartTerms();
        if (screen == "safety") return StartSafety();
        StartExampleMain();
        if (screen == "message") app->message = "the belt slips";
        if (screen == "busy") AskPending("the belt slips");
        if (screen.starts_with("camera")) {
            app->OpenCamera();
            Camera().Deliver(640, 480);
            // The camera opens at its widest, where "zoom out" changes nothing, as the table
            // shows; one step in gives it room to act.
            if (screen == "camera zoomed") app->cam->ZoomIn();
        }
        if (screen == "markup" || screen == "markup dictating") {
            app->lastPhoto = std::make_unique<Image>(2, 2);
            // Talking leaves the markup screen, as the markup cases show, so dictation starts
            // before the flag is set. The screen is then up with dictation already running.
            if (screen == "markup dictating") app->StartTalking();
            app->showMarkup = true;
        }
        // Lets the app settle in the new state, so that the first snapshot holds nothing the
        // set-up still had pending.
        Frame();
    }
    Seen Look() {
        return {app->CameraOpen(), app->cam->Zoom(),   app->photoBytes != nullptr,
                app->dictating,    Sent("/api/ask"),   Sent("/api/check"),
                app->sessionId,    app->convScroll.y,  app->showMarkup,
                app->showSafety,   app->showAgreement, app->closeAskedAt,
                app->message};
    }
    // Names the differences from a to b in the fixed order of the tests below, not in the order
    // they happened. Talking from the markup screen therefore reads "talking+markup left" in the
    // table.
    static std::string Effect(const Seen& a, const Seen& b) {
        std::vector<std::string> parts;
        if (b.cameraOpen != a.cameraOpen) parts.push_back(b.cameraOpen ? "camera" : "camera closed");
        if (b.zoom != a.zoom) parts.push_back(b.zoom > a.zoom ? "zoomed in" : "zoomed out");
        // Reported in one direction, like dictating on the next line: a photo that goes away or a
        // dictation that ends adds no words. So "talk" in "markup dictating" yields just "markup
        // left".
        if (b.photo && !a.photo) parts.push_back("captured");
        if (b.dictating && !a.dictating) parts.push_back("talking");
        if (b.asks != a.asks) parts.push_back("asked");
        if (b.checks != a.checks) parts.push_back("checked");
        if (b.sessionId != a.sessionId) parts.push_back("new session");
        if (b.scroll > a.scroll) parts.push_back("scrolled down");
        if (b.showMarkup != a.showMarkup) parts.push_back(b.showMarkup ? "markup shown" : "markup left");
        if (b.showAgreement != a.showAgreement) parts.push_back("terms accepted");
        // Accepting the terms may change the safety notice too. It is named just when the
        // agreement stayed as it was, so accepting reads "terms accepted" and nothing more.
        if (b.showSafety != a.showSafety && b.showAgreement == a.showAgreement) parts.push_back("safety dismissed");
        if (b.closeAskedAt != a.closeAskedAt) parts.push_back("close asked");
        // Sending a message and starting a new session can empty the text as well; those are
        // already named above, so "cleared" is kept for a message that vanished without either.
        if (b.message.empty() && !a.message.empty() && b.sessionId == a.sessionId && b.asks == a.asks)
            parts.push_back("cleared");
        std::string joined;
        // Puts "+" before each part but the first: "camera closed" and "captured" become "camera
        // closed+captured".
        for (const auto& p : parts) joined += (joined.empty() ? "" : "+") + p;
        return joined;
    }
};

TEST_P(DispatchTest, RunsTheOperationItsConditionAllows) {
    const DispatchCase& c = GetParam();
    Put(c.screen);
    // Taken after Put, since the set-up itself opens screens and sends requests that must not
    // count as the phrase's work.
    const Seen before = Look();
    Say(c.phrase);
    EXPECT_EQ(Effect(before, Look()), c.effect) << "\"" << c.phrase << "\" on " << c.screen;
}

// Positions may be words or digits, in any case and with extra spaces, so "Select 02" is "Select
// two". Zero, a negative number, one past the last label, one too large for an integer or words
// after the number do nothing. Some phrases work without being on offer: "try again" on the main
// screen still checks the service, and "retake image" opens the camera.
const DispatchCase DispatchCases[] = {
    // Positions on the example main screen: Talk, Take image, Send, New session, Close app.
    {"main", "Select one", "talking"},
    {"main", "Select two", "camera"},
    {"main", "Select 2", "camera"},
    {"main", "select TWO", "camera"},
    {"main", "Select  two ", "camera"},
    {"main", "Select 02", "camera"},
    {"main", "Select five", "close asked"},
    {"main", "Select 0", ""},
    {"main", "Select zero", ""},
    {"main", "Select -1", ""},
    {"main", "Select six", ""},
    {"main", "Select 9", ""},
    {"main", "Select eleven", ""},
    {"main", "Select 99999999999999999999", ""},
    {"main", "Select two please", ""},
    {"main", "select", ""},
    {"main", "  Select  ", ""},
    {"main", "selecttwo", ""},
    // Phrases, in any case and with white space around them.
    {"main", "take image", "camera"},
    {"main", "TAKE IMAGE", "camera"},
    {"main", "retake image", "camera"},
    {"main", "talk", "talking"},
    {"main", "scroll down", "scrolled down"},
    {"main", "new session", "new session"},
    {"main", "try again", "checked"},
    {"main", "close app", "close asked"},
    {"main", "confirm close", "close asked"},
    {"main", "last image", ""},
    {"main", "change machine", ""},
    {"main", "capture", ""},
    {"main", "cancel", ""},
    {"main", "zoom in", ""},
    {"main", "zoom out", ""},
    {"main", "i agree", ""},
    {"main", "i understand", ""},
    {"main", "", ""},
    {"main", "send it now", ""},
    {"message", "SEND", "asked"},
    {"message", "  send  ", "asked"},
    {"message", "\tSend\n", "asked"},
    {"message", "clear", "cleared"},
    {"message", "Select three", "camera"},
    {"busy", "send", ""},
    {"busy", "clear", ""},
    {"busy", "new session", ""},
    {"busy", "take image", "camera"},
    // The safety notice: only talking, scrolling and dismissing go through.
    {"safety", "send", ""},
    {"safety", "take image", ""},
    {"safety", "new session", ""},
    {"safety", "close app", ""},
    {"safety", "i agree", ""},
    {"safety", "scroll down", "scrolled down"},
    {"safety", "talk", "talking"},
    {"safety", "i understand", "safety dismissed"},
    {"safety", "Select one", "safety dismissed"},
    {"safety", "Select two", ""},
    // The terms screen.
    {"terms", "i understand", ""},
    {"terms", "close app", ""},
    {"terms", "scroll down", "scrolled down"},
    {"terms", "i agree", "terms accepted"},
    {"terms", "Select one", "terms accepted"},
    // The markup screen: Talk, Back.
    {"markup", "talk", "talking+markup left"},
    {"markup", "back", "markup left"},
    {"markup", "Select two", "markup left"},
    {"markup", "Select one", "talking+markup left"},
    {"markup dictating", "talk", "markup left"},
    // The camera screen: Capture, Zoom out, Zoom in, Cancel.
    {"camera", "capture", "camera closed+captured"},
    {"camera", "Select one", "camera closed+captured"},
    {"camera", "zoom in", "zoomed in"},
    {"camera", "Select three", "zoomed in"},
    {"camera", "zoom out", ""},
    {"camera zoomed", "zoom out", "zoomed out"},
    {"camera", "cancel", "camera closed"},
    {"camera", "Select four", "camera closed"},
    {"camera", "Select five", ""},
    {"camera", "take image", ""},
    {"camera", "i agree", ""},
};

// Makes a valid and unique test name. Many rows share a screen, so the row's index is added, as in
// "main_0" for the first.
std::string CaseName(const ::testing::TestParamInfo<DispatchCase>& info) {
    std::string name = info.param.screen + "_" + std::to_string(info.index);
    // Turns whatever GoogleTest does not allow into an underscore, such as the space in "camera
    // zoomed". The cast matters because std::isalnum is undefined for a negative char.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Phrases, DispatchTest, ::testing::ValuesIn(DispatchCases), CaseName);

// Spoken, the confirmation waits six seconds from the moment the glasses
// are offered "Confirm close": the recognizer's wait for the end of each
// phrase eats into it.
TEST_F(GlassesTest, CloseAppSaidThenConfirmedWithinSixSecondsCloses) {
    StartExampleMain();
    FrameAt(20.0);
    Say("close app");
    EXPECT_EQ(app->status, "Closing erases this conversation - press Confirm close");
    // Index 4 is the fifth label, after Talk, Take image, Send and New session; the close label
    // changes its words there but keeps its place.
    EXPECT_EQ(LastHandedOver()[4], "Confirm close");
    // Just inside the six seconds, and well past the four that a pressed button would get.
    FrameAt(app->closeAskedAt + 5.9);
    EXPECT_EQ(LastHandedOver()[4], "Confirm close");
    Say("Confirm close");
    EXPECT_TRUE(app->closing);
    EXPECT_EQ(host.quitCalls, 1);
}

TEST_F(GlassesTest, CloseAppSaidAgainAfterSixSecondsOnlyAsksAgain) {
    StartExampleMain();
    FrameAt(20.0);
    Say("close app");
    const double askedAt = app->closeAskedAt;
    // Exactly six seconds later the wait is already over, so the limit itself no longer counts as
    // confirmed in time.
    FrameAt(askedAt + 6.0);
    EXPECT_EQ(LastHandedOver()[4], "Close app");
    Say("close app");
    EXPECT_FALSE(app->closing);
    // The second "close app" is a fresh ask with its own time, so the six seconds start again from
    // there.
    EXPECT_GT(app->closeAskedAt, askedAt + 6.0);
}

// A press keeps its four seconds.
TEST_F(GlassesTest, APressedAskRunsOutAfterFourSeconds) {
    StartExampleMain();
    FrameAt(20.0);
    // Called as the button does it, not through a phrase, which is what selects the shorter wait.
    app->CloseAppButton();
    Frame();
    EXPECT_EQ(LastHandedOver()[4], "Confirm close");
    FrameAt(app->closeAskedAt + 4.0);
    EXPECT_EQ(LastHandedOver()[4], "Close app");
}

TEST_F(GlassesTest, AServiceThatCannotListenSaysSoOnScreenAndInTheLog) {
    StartExampleMain();
    // The service's report is taken in by the next frame. It then shows in three places with
    // different wording: the status row, the conversation log and the diagnostic log.
    glasses.Deliver("OnGlassesCommandsUnavailable", "no microphone found");
    Frame();
    EXPECT_EQ(app->status, "Voice commands cannot listen: no microphone found");
    EXPECT_EQ(app->log.front(), "AI: Voice commands cannot listen (no microphone found) - use the buttons.");
    EXPECT_EQ(diag.lines.back(), "W Glasses voice commands cannot listen: no microphone found");
}

// The status row of every screen says it, from the terms on.
TEST_F(GlassesTest, EveryScreenSaysItsVoiceCommandsCannotListen) {
    StartTerms();
    glasses.Deliver("OnGlassesCommandsUnavailable", "no microphone found");
    Frame();
    const std::string line = "Voice commands cannot listen: no microphone found - use the buttons";
    // Each step goes on from the screen the one before it left, so the order is fixed: the terms,
    // the safety notice, the main screen, then the machine picker.
    const std::vector<std::function<void()>> screens = {
        [] {},
        [this] { app->AcceptAgreement(), app->showSafety = true; },
        [this] { app->DismissSafety(); },
        [this] { app->history = true, app->OpenMachinePicker(); },
    };
    for (std::size_t i = 0; i < screens.size(); ++i) {
        screens[i]();
        // Draws the screen anew; the check below reads the drawn text, not the app's fields.
        Show();
        EXPECT_TRUE(gui.Shows(line)) << "screen " << i << "\n" << gui.Dump();
    }
}

// The service says so once; each new session starts an empty log and must
// say it again.
TEST_F(GlassesTest, EverySessionSaysItsVoiceCommandsCannotListen) {
    StartTerms();
    glasses.Deliver("OnGlassesCommandsUnavailable", "no microphone found");
    Frame();
    app->AcceptAgreement();
    Frame();
    for (int session = 0; session < 2; ++session) {
        // Stops here on an empty log, because front() on an empty container is undefined. The
        // first round looks at the opening session, the second at the one NewSession began.
        ASSERT_FALSE(app->log.empty());
        EXPECT_EQ(app->log.front(), "AI: Voice commands cannot listen (no microphone found) - use the buttons.")
            << "session " << session;
        app->NewSession();
    }
}

// Reading answers aloud: "Stop" is offered while one is read, "Repeat" once
// there is one; both by voice and as buttons.
class ReadAloudTest : public GlassesTest {
protected:
    // Brings the main screen to the point where one answer has arrived and been drawn. The reply
    // is pasted into the JSON as it is, so it must not hold quotes or backslashes.
    void Answered(std::string reply) {
        StartExampleMain();
        Answer(AskPending("motor hums"), 200, R"({"reply":")" + reply + R"("})");
        Frame();
        Show();
    }
    // Counts the calls since the test began, so a test that wants the effect of one step compares
    // with an earlier count.
    long Calls(const std::string& name) const {
        return std::count_if(tts.calls.begin(), tts.calls.end(), [&](const auto& c) { return c.name == name; });
    }
};

TEST_F(ReadAloudTest, StopIsOfferedWhileReadingAndStopsIt) {
    StartExampleMain();
    Show();
    EXPECT_FALSE(gui.Shows("Stop"));
    EXPECT_FALSE(gui.Shows("Repeat")) << "no answer yet";
    // Set before the answer arrives, so the frames that build the labels already see the speech
    // running.
    tts.speaking = true;
    Answered("Check the fuse");
    EXPECT_EQ(app->GlassesButtons().back(), "Stop");
    Say("stop");
    EXPECT_EQ(Calls("Stop"), 1);
    ASSERT_TRUE(Click("Stop"));
    EXPECT_EQ(Calls("Stop"), 2);
    tts.speaking = false;
    // "Stop" is no longer on offer once the speech has ended, and the phrase makes no further
    // call; the count stays at one by voice and one by button.
    Say("stop");
    EXPECT_EQ(Calls("Stop"), 2) << "nothing is read";
}

TEST_F(ReadAloudTest, RepeatReadsTheLastAnswerAgainUntilANewSession) {
    Answered("Check the fuse");
    EXPECT_EQ(app->GlassesButtons().back(), "Repeat");
    // The answer was already read when it came in, so the count is taken here and the repeats are
    // measured from it.
    const long spoken = Calls("Speak");
    Say("Select six");  // Talk, Take image, Send, New session, Close app, Repeat
    EXPECT_EQ(Calls("Speak"), spoken + 1);
    EXPECT_EQ(tts.calls.back().text, "Check the fuse");
    ASSERT_TRUE(Click("Repeat"));
    EXPECT_EQ(Calls("Speak"), spoken + 2);
    // A new session forgets the last answer: the phrase does nothing and the label is gone,
    // leaving "Close app" at the end.
    app->NewSession();
    Say("repeat");
    EXPECT_EQ(Calls("Speak"), spoken + 2);
    EXPECT_EQ(app->GlassesButtons().back(), "Close app");
}

// An answer with marks opens the markup screen while it is read aloud.
TEST_F(ReadAloudTest, TheMarkupScreenOffersStopToo) {
    StartExampleMain();
    // The marks in the answer belong to an image, so one is attached before the question is asked.
    Attach("jpeg");
    tts.speaking = true;
    Answer(AskPending("look"), 200, R"({"reply":"Here","marks":[{"x":100,"y":200,"label":"K1"}]})");
    Frame();
    Show();
    ASSERT_TRUE(app->showMarkup);
    EXPECT_EQ(app->GlassesButtons(), (Phrases{"Talk", "Back", "Stop"}));
    ASSERT_TRUE(Click("Stop"));
    EXPECT_EQ(Calls("Stop"), 1);
    // Stopping the voice leaves the marks on the screen; "Back" is what closes them.
    EXPECT_TRUE(app->showMarkup);
}

// Without a sound output the status row says so once, and the log too;
// Stop and Repeat are not offered, as nothing would be heard either way.
TEST_F(ReadAloudTest, SilentOutputIsNotedOnceOnTheStatusRow) {
    tts.audible = false;
    // Speech counts as running here, so it is the missing sound output alone that keeps "Stop" off
    // the screen.
    tts.speaking = true;
    Answered("Check the fuse");
    EXPECT_EQ(app->status, "Answer received - not read aloud: no sound output");
    EXPECT_FALSE(gui.Shows("Stop"));
    EXPECT_FALSE(gui.Shows("Repeat"));
    EXPECT_EQ(app->GlassesButtons().back(), "Close app");
    EXPECT_EQ(std::count(diag.lines.begin(), diag.lines.end(),
                         "W Speech output: no sound output, answers are not read aloud"),
              1);
    // The second answer gets the plain status, which shows that the note about the missing sound
    // is not given again.
    Answer(AskPending("and now"), 200, R"({"reply":"Then the relay"})");
    EXPECT_EQ(app->status, "Answer received");
}

// Dictated text.

struct DictationCase {
    std::string name;
    std::string message;
    std::string text;
    std::string expectedMessage;
    std::string expectedStatus;
};

// Each row gives the message before, the text as the service delivers it, and the message and
// status that must follow.
class DictationTest : public GlassesTest, public ::testing::WithParamInterface<DictationCase> {};

TEST_P(DictationTest, TrimsAndAppendsAfterOneSpace) {
    const DictationCase& c = GetParam();
    StartExampleMain();
    app->message = c.message;
    glasses.Deliver("OnGlassesCommandDictation", c.text);
    Frame();
    EXPECT_EQ(app->message, c.expectedMessage);
    EXPECT_EQ(app->status, c.expectedStatus);
}

constexpr const char* NextStep = "Say Send, Talk to add more, or Clear to start over";

// The text is trimmed, then set after one space: "the belt slips" and "\tand squeals " give "the
// belt slips and squeals". A blank message is replaced, not added to, and spaces inside the text
// stay. Trimming also covers the em space, U+2003, so text made of nothing else leaves the message
// alone and is reported as not heard.
const DictationCase DictationCases[] = {
    {"IntoEmpty", "", "  the motor is hot \n", "the motor is hot", NextStep},
    {"IntoBlank", " \t", "hot", "hot", NextStep},
    {"AfterText", "the belt slips", "\tand squeals ", "the belt slips and squeals", NextStep},
    {"KeepsInnerSpace", "a", "b  c", "a b  c", NextStep},
    {"Blank", "the belt slips", " \u2003 ", "the belt slips", "Didn't hear anything"},
    {"Empty", "", "", "", "Didn't hear anything"},
};

INSTANTIATE_TEST_SUITE_P(Texts, DictationTest, ::testing::ValuesIn(DictationCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(GlassesTest, FailedDictationAsksToSayTalkAgain) {
    StartExampleMain();
    // The service's own reason, "no audio", does not appear in the status; the wearer is told what
    // to do next instead.
    glasses.Deliver("OnGlassesCommandDictationError", "no audio");
    Frame();
    EXPECT_EQ(app->status, "Dictation didn't work - say Talk and try again");
}

}  // namespace
}  // namespace tarvex
