/*
 * Follows a question from the draft to its answer or failure and checks what the app holds on the
 * way: log, draft, attached image, marks, status and warning. AskPending sends with no answer
 * queued, so the request stays in flight and a test can change the app before Answer completes it
 * and runs the frame that takes the reply up. StartConnected comes first, so that the start-up
 * check is over and cannot take an answer meant for a question. The last cases cover how far the
 * conversation scrolls.
 */
#include <algorithm>

#include "AppFixture.h"

namespace tarvex {
namespace {

using ConversationTest = AppTest;

TEST_F(ConversationTest, TheFortyFirstLinePushesTheOldestOut) {
    StartConnected();
    app->log.clear();
    for (int i = 1; i <= 41; ++i) app->AddLog("line " + std::to_string(i));
    ASSERT_EQ(app->log.size(), 40u);
    EXPECT_EQ(app->log.front(), "line 41");
    EXPECT_EQ(app->log.back(), "line 2");
}

TEST_F(ConversationTest, AddingALineScrollsBackToTheTop) {
    StartConnected();
    app->convScroll = {3, 250};
    app->AddLog("AI: hello");
    EXPECT_EQ(app->convScroll.x, 0);
    EXPECT_EQ(app->convScroll.y, 0);
}

TEST_F(ConversationTest, BlankDraftWithoutImageSendsNothing) {
    StartConnected();
    const auto before = app->log;
    app->message = "  \t ";
    app->SendButton();
    EXPECT_EQ(Sent("/api/ask"), 0u);
    EXPECT_EQ(app->log, before);
    // The draft stays as typed, spaces included, and the session stays unused, so leaving it later
    // sends no /api/end.
    EXPECT_EQ(app->message, "  \t ");
    EXPECT_FALSE(app->sessionUsed);
    EXPECT_EQ(app->status, "Ready");
}

TEST_F(ConversationTest, TypedQuestionIsLoggedSentAndAnswered) {
    StartConnected();
    auto& ask = AskPending("Motor trips at start");
    EXPECT_TRUE(app->busy);
    EXPECT_TRUE(app->sessionUsed);
    EXPECT_EQ(app->message, "");
    EXPECT_EQ(app->log.front(), "YOU: Motor trips at start");
    EXPECT_EQ(app->status, "Sending request...");
    EXPECT_EQ(FieldOf(ask.request, "sessionId"), app->sessionId);
    EXPECT_EQ(FieldOf(ask.request, "text"), "Motor trips at start");
    EXPECT_FALSE(HasField(ask.request, "historyMachineId"));
    EXPECT_FALSE(HasField(ask.request, "photo"));

    app->SendButton();
    EXPECT_EQ(Sent("/api/ask"), 1u) << "a second question waits for the first";

    // Set by hand so that the Connected expected below comes from the answer itself: a reply to a
    // question proves the connection without a check.
    app->serverState = ServerState::Offline;
    Answer(ask, 200, R"({"reply":"Check the overload relay."})");
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->log.front(), "AI: Check the overload relay.");
    EXPECT_EQ(app->status, "Answer received");
    EXPECT_EQ(app->serverState, ServerState::Connected);
}

TEST_F(ConversationTest, ImageWithoutTextIsSentAndLoggedAsImage) {
    StartConnected();
    Attach("\xff\xd8jpeg");
    auto& ask = AskPending("");
    EXPECT_EQ(app->log.front(), "YOU: [image]");
    EXPECT_EQ(FieldOf(ask.request, "photo"), "\xff\xd8jpeg");
    EXPECT_EQ(FieldOf(ask.request, "text"), "");
}

TEST_F(ConversationTest, HistoryMachineTravelsOnlyWhileHistoryIsOn) {
    StartConnected();
    app->machineId = 7;
    auto& without = AskPending("a");
    EXPECT_FALSE(HasField(without.request, "historyMachineId"));
    // The first question has to be answered before the next can go out, since one is in flight at
    // a time.
    Answer(without, 200, R"({"reply":"r"})");
    app->history = true;
    auto& with = AskPending("b");
    EXPECT_EQ(FieldOf(with.request, "historyMachineId"), "7");
}

struct Failure {
    std::int64_t httpStatus;
    std::string body;
    Reachability network;
    ServerState state;
    std::string status;
    std::string logLine;  // empty: nothing logged
};

void PrintTo(const Failure& c, std::ostream* os) {
    *os << "status " << c.httpStatus << (HasNetwork(c.network) ? "" : " no network")
        << (c.body.empty() ? "" : " with reply");
}

class AskFailureTest : public AppTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(AskFailureTest, FailureRestoresTheDraftKeepsTheImageAndReports) {
    const Failure& f = GetParam();
    StartConnected();
    // None of the failures sets this state, so the cases that still expect Checking show that a
    // 500 or 502 leaves serverState alone: something did answer, even if not usefully.
    app->serverState = ServerState::Checking;
    Attach("jpeg");
    // Kept as a bare address to show that the same Image object is still attached afterwards, not
    // a copy.
    Image* thumb = app->photoThumb.get();
    auto& ask = AskPending("Pump cavitates");
    // Counted after the question was logged, so an unchanged size means that the failure added no
    // line.
    const std::size_t lines = app->log.size();
    // Changed while the question is in flight: for status 0 the network at the time the answer is
    // taken up decides between "No network" and "Can't reach the server".
    network.now = f.network;
    Answer(ask, f.httpStatus, f.body, "transport said no");
    EXPECT_EQ(app->message, "Pump cavitates");
    ASSERT_TRUE(app->photoBytes);
    EXPECT_EQ(app->photoThumb.get(), thumb);
    EXPECT_EQ(app->serverState, f.state);
    EXPECT_EQ(app->status, f.status);
    EXPECT_FALSE(app->busy);
    if (f.logLine.empty()) {
        EXPECT_EQ(app->log.size(), lines);
    } else {
        EXPECT_EQ(app->log.front(), f.logLine);
    }
}

// Failures with a state of their own (0, 401, 426) log nothing. For the others the log takes the
// reply in the body if there is one, otherwise the transport's error text; a body that is not JSON
// adds its own remark after that text.
INSTANTIATE_TEST_SUITE_P(
    ByStatus, AskFailureTest,
    ::testing::Values(Failure{0, "", Reachability::LocalNetwork, ServerState::Offline, "Can't reach the server", ""},
                      Failure{0, "", Reachability::NoNetwork, ServerState::NoNetwork, "No network", ""},
                      Failure{401, "", Reachability::LocalNetwork, ServerState::WrongKey, "Wrong app key", ""},
                      Failure{426, "", Reachability::LocalNetwork, ServerState::UpdateRequired, "Update required", ""},
                      Failure{500, "", Reachability::LocalNetwork, ServerState::Checking, "Error",
                              "ERROR: transport said no"},
                      Failure{500, R"({"reply":"Quota used up","reason":"quota"})", Reachability::LocalNetwork,
                              ServerState::Checking, "Error", "ERROR: Quota used up"},
                      // A proxy's page in place of the service's answer.
                      Failure{502, "<html>Bad Gateway</html>", Reachability::LocalNetwork, ServerState::Checking,
                              "Error", "ERROR: transport said no - the service's answer was not understood"}));

TEST_F(ConversationTest, ASecondSendAfterAFailureRepeatsTheSameQuestion) {
    StartConnected();
    Attach("jpeg");
    auto& first = AskPending("Valve sticks");
    Answer(first, 0, "", "Couldn't connect to server");
    app->SendButton();
    ASSERT_EQ(Sent("/api/ask"), 2u);
    const auto& second = To("/api/ask")[1]->request;
    EXPECT_EQ(FieldOf(second, "text"), "Valve sticks");
    EXPECT_EQ(FieldOf(second, "photo"), "jpeg");
    EXPECT_EQ(std::count(app->log.begin(), app->log.end(), "YOU: Valve sticks [image]"), 1)
        << "the question sent again is logged once";
    Answer(*To("/api/ask")[1], 200, R"({"reply":"Free the spool."})");
    // The answer took the image away, so the new line carries no [image] mark, and a question that
    // was answered no longer counts as being repeated.
    app->message = "Valve sticks";
    app->SendButton();
    EXPECT_EQ(app->log.front(), "YOU: Valve sticks") << "asked again after its answer, it is a new line";
}

TEST_F(ConversationTest, TextTypedDuringAQuestionIsLostOnlyIfItFails) {
    StartConnected();
    auto& ok = AskPending("first");
    // Success leaves the box alone, while failure puts the sent text back and overwrites whatever
    // was typed meanwhile.
    app->message = "typed meanwhile";
    Answer(ok, 200, R"({"reply":"r"})");
    EXPECT_EQ(app->message, "typed meanwhile");

    auto& failed = AskPending("second");
    app->message = "typed meanwhile";
    Answer(failed, 503, "");
    EXPECT_EQ(app->message, "second");
}

constexpr const char* WithMarks = R"({"reply":"Here","marks":[{"x":100,"y":200,"label":"K1"}]})";

TEST_F(ConversationTest, MarksToAnImageQuestionOpenTheMarkupOnThatImage) {
    StartConnected();
    // An older image is in place, so the test can tell that the marks go with the image just sent.
    app->lastPhoto = std::make_unique<Image>(1, 1);
    Attach("jpeg");
    Image* sent = app->photoThumb.get();
    auto& ask = AskPending("where is K1");
    Answer(ask, 200, WithMarks);
    // The thumbnail is moved, not copied: lastPhoto now holds the same object and both attachment
    // fields are empty, so the next question goes without an image.
    EXPECT_EQ(app->lastPhoto.get(), sent);
    EXPECT_FALSE(app->photoThumb);
    EXPECT_FALSE(app->photoBytes);
    ASSERT_TRUE(app->lastMarks);
    EXPECT_EQ(*app->lastMarks, (std::vector<MarkDto>{{100, 200, "K1"}}));
    EXPECT_EQ(app->marksReply, "Here");
    EXPECT_TRUE(app->showMarkup);
}

TEST_F(ConversationTest, MarksToATextQuestionUseTheLastEarlierImage) {
    StartConnected();
    Attach("jpeg");
    Image* earlier = app->photoThumb.get();
    // Even an answer without marks moves the image to lastPhoto, which is what later lets the
    // marks of a text question be drawn on it.
    Answer(AskPending("look"), 200, R"({"reply":"Seen"})");
    EXPECT_EQ(app->lastPhoto.get(), earlier);
    EXPECT_FALSE(app->showMarkup);

    Answer(AskPending("and now?"), 200, WithMarks);
    EXPECT_EQ(app->lastPhoto.get(), earlier);
    EXPECT_TRUE(app->lastMarks);
    EXPECT_TRUE(app->showMarkup);
}

TEST_F(ConversationTest, MarksWithoutAnyImageAreDropped) {
    StartConnected();
    Answer(AskPending("where?"), 200, WithMarks);
    EXPECT_FALSE(app->lastMarks);
    EXPECT_EQ(app->marksReply, "");
    EXPECT_FALSE(app->showMarkup);
    EXPECT_EQ(app->log.front(), "AI: Here");
}

TEST_F(ConversationTest, AnImageQuestionWithoutMarksClearsEarlierMarks) {
    StartConnected();
    app->lastPhoto = std::make_unique<Image>(1, 1);
    app->lastMarks = std::vector<MarkDto>{{1, 1, "old"}};
    app->marksReply = "old";
    Attach("jpeg");
    Answer(AskPending("new image"), 200, R"({"reply":"r"})");
    // The old marks belonged to the previous image; kept after lastPhoto changes, they would be
    // drawn over the wrong one.
    EXPECT_FALSE(app->lastMarks);
    EXPECT_EQ(app->marksReply, "");
}

// An image retaken while its question was in flight was never sent: it stays
// attached, and the answer's marks, which belong to the other image, are not
// drawn over it or over an older one.
TEST_F(ConversationTest, ImageReplacedDuringTheQuestionStaysAttachedAndGetsNoMarks) {
    StartConnected();
    app->lastPhoto = std::make_unique<Image>(1, 1);
    Image* older = app->lastPhoto.get();
    Attach("first");
    auto& ask = AskPending("what is this");
    // Replaces both bytes and thumbnail while the request in flight still carries "first".
    Attach("retaken");
    Image* retaken = app->photoThumb.get();
    Answer(ask, 200, WithMarks);
    EXPECT_EQ(app->photoThumb.get(), retaken);
    EXPECT_EQ(*app->photoBytes, (Bytes{'r', 'e', 't', 'a', 'k', 'e', 'n'}));
    EXPECT_EQ(app->lastPhoto.get(), older);
    EXPECT_FALSE(app->showMarkup);
    EXPECT_EQ(app->log.front(), "AI: Here");
}

TEST_F(ConversationTest, SavedAnswerNamesTheMachineCurrentWhenItArrives) {
    StartConnected();
    app->machineName = "Press 1";
    auto& ask = AskPending("q");
    app->machineName = "Press 2";
    Answer(ask, 200, R"({"reply":"r","historySaved":true})");
    EXPECT_EQ(app->status, "Answer received - saved to Press 2");
}

TEST_F(ConversationTest, AnswerReplacesOrClearsTheWarning) {
    StartConnected();
    Answer(AskPending("q1"), 200, R"({"reply":"r","warning":"Trial ends soon"})");
    EXPECT_EQ(app->warning, "Trial ends soon");
    Answer(AskPending("q2"), 200, R"({"reply":"r"})");
    EXPECT_EQ(app->warning, "");
}

TEST_F(ConversationTest, SendWhileDictatingAsksTheTalkFlowToFinishFirst) {
    StartConnected();
    FrameAt(42.0);
    app->StartTalking();
    app->message = "half a sentence";
    app->SendButton();
    // Speech may still be coming in, so the press records the wish to send and the time of the
    // stop request, here 42.0, instead of sending half a sentence.
    EXPECT_TRUE(app->sendNow);
    EXPECT_EQ(app->stopRequestedTime, 42.0);
    EXPECT_EQ(Sent("/api/ask"), 0u);
}

struct Scroll {
    float viewHeight, rowH, from, pages, to;
};

void PrintTo(const Scroll& c, std::ostream* os) { *os << c.from << " by " << c.pages << " to " << c.to; }

class ScrollTest : public AppTest, public ::testing::WithParamInterface<Scroll> {};

// The page is the view height or three rows, whichever is larger, and one step is 0.7 of it. With
// a view of 100 and rows of 50 the page is 150 and the step 105. Going up from 200 by a step of
// 700 would give -500, which is held at 0.
TEST_P(ScrollTest, ScrollsBySeventyPercentOfAPageAndNotAboveTheTop) {
    const Scroll& s = GetParam();
    StartConnected();
    app->convRect.height = s.viewHeight;
    app->look.rowH = s.rowH;
    app->convScroll.y = s.from;
    app->ScrollConversation(s.pages);
    EXPECT_FLOAT_EQ(app->convScroll.y, s.to);
}

INSTANTIATE_TEST_SUITE_P(Pages, ScrollTest,
                         ::testing::Values(Scroll{1000, 50, 0, 1, 700},      // the view is the page
                                           Scroll{100, 50, 0, 1, 105},       // at least three rows
                                           Scroll{1000, 50, 1000, -1, 300},  // up
                                           Scroll{1000, 50, 200, -1, 0}));   // never above the top

}  // namespace
}  // namespace tarvex
