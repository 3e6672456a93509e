/*
 * Follows a session from start-up through its replacement to the closing of the app, and checks
 * when the service is told that it ended. What decides is whether a question was sent: a used
 * session gets one /api/end, an unused one goes without. Closing takes two presses inside a short
 * window, and with a used session the quit then waits a limited time for the end request. These
 * limits are tested at their edges, so FrameAt sets exact times on the fake clock. The last cases
 * cover what resuming and gaining focus refresh.
 */
#include <algorithm>
#include <regex>

#include "AppFixture.h"

namespace tarvex {
namespace {

constexpr std::string_view NewSessionLine = "AI: New session. Tap Talk and describe the problem, or take an image.";

using SessionTest = AppTest;

TEST_F(SessionTest, StartUpKeepsTheScreenAwakeAndOpensAFreshSession) {
    StartConnected();
    EXPECT_EQ(host.keepAwakeCalls, 1);
    // regex_match tests the whole string, so the identifier is exactly 32 lower-case hex digits
    // with nothing around them.
    EXPECT_TRUE(std::regex_match(app->sessionId, std::regex("[0-9a-f]{32}"))) << app->sessionId;
    EXPECT_FALSE(app->sessionUsed);
    EXPECT_EQ(app->log, std::deque<std::string>{std::string(NewSessionLine)});
    EXPECT_EQ(app->status, "Ready");
    EXPECT_EQ(Sent("/api/end"), 0u);
    EXPECT_EQ(web.Request(0).url, "https://svc.test/api/check");
}

TEST_F(SessionTest, UnusedSessionIsReplacedWithoutTellingTheService) {
    StartConnected();
    const std::string first = app->sessionId;
    // Logging a line does not make a session used; sending a question does.
    app->AddLog("AI: something");
    app->NewSession();
    EXPECT_NE(app->sessionId, first);
    EXPECT_EQ(app->sessionId.size(), 32u);
    EXPECT_EQ(app->log, std::deque<std::string>{std::string(NewSessionLine)});
    EXPECT_EQ(Sent("/api/end"), 0u);
}

TEST_F(SessionTest, UsedSessionIsEndedWithItsOwnIdentifier) {
    StartConnected();
    web.Respond(200, R"({"reply":"ok"})");
    app->message = "motor hums";
    app->SendButton();
    // Copied before NewSession replaces it, since the end request must name the session being
    // left.
    const std::string old = app->sessionId;
    app->NewSession();
    ASSERT_EQ(Sent("/api/end"), 1u);
    EXPECT_EQ(FieldOf(To("/api/end")[0]->request, "sessionId"), old);
    EXPECT_NE(app->sessionId, old);
    EXPECT_FALSE(app->sessionUsed);
}

TEST_F(SessionTest, NewSessionDropsImagesAndMarkupButKeepsTheDraft) {
    StartConnected();
    Attach("jpeg");
    app->lastPhoto = std::make_unique<Image>(1, 1);
    app->lastMarks = std::vector<MarkDto>{{1, 2, "a"}};
    app->marksReply = "r";
    app->showMarkup = true;
    app->message = "draft";
    app->status = "Answer received";
    app->NewSession();
    EXPECT_FALSE(app->photoBytes);
    EXPECT_FALSE(app->photoThumb);
    EXPECT_FALSE(app->lastPhoto);
    EXPECT_FALSE(app->lastMarks);
    EXPECT_EQ(app->marksReply, "");
    EXPECT_FALSE(app->showMarkup);
    EXPECT_EQ(app->status, "Ready");
    EXPECT_EQ(app->message, "draft");
}

struct SecondPress {
    double after;
    bool closes;
};

void PrintTo(const SecondPress& c, std::ostream* os) { *os << "after " << c.after << " s"; }

class ClosePressTest : public AppTest, public ::testing::WithParamInterface<SecondPress> {};

TEST_P(ClosePressTest, SecondPressClosesOnlyInsideTheWindow) {
    StartConnected();
    FrameAt(10.0);
    app->CloseAppButton();
    EXPECT_EQ(app->status, "Closing erases this conversation - press Confirm close");
    EXPECT_EQ(app->CloseButtonText(), "Confirm close");
    FrameAt(10.0 + GetParam().after);
    // Overwritten so that a late press can be seen to write the prompt again.
    app->status = "Ready";
    app->CloseAppButton();
    EXPECT_EQ(app->closing, GetParam().closes);
    if (GetParam().closes) {
        EXPECT_EQ(host.quitCalls, 1);
        EXPECT_EQ(app->CloseButtonText(), "Closing...");
    } else {
        EXPECT_EQ(app->status, "Closing erases this conversation - press Confirm close");
        EXPECT_EQ(app->closeAskedAt, 10.0 + GetParam().after);
        EXPECT_EQ(host.quitCalls, 0);
    }
}

// The window excludes its end: after the press at 10.0 a second one at 13.9 closes the app, while
// one at 14.0 counts as a first press and opens a new window from there.
INSTANTIATE_TEST_SUITE_P(Window, ClosePressTest,
                         ::testing::Values(SecondPress{0.5, true}, SecondPress{3.9, true}, SecondPress{4.0, false},
                                           SecondPress{12.0, false}));

TEST_F(SessionTest, CloseButtonReadsCloseAppAgainWhenTheWindowRunsOut) {
    StartConnected();
    EXPECT_EQ(app->CloseButtonText(), "Close app");
    FrameAt(20.0);
    app->CloseAppButton();
    FrameAt(23.99);
    EXPECT_EQ(app->CloseButtonText(), "Confirm close");
    FrameAt(24.0);
    EXPECT_EQ(app->CloseButtonText(), "Close app");
}

TEST_F(SessionTest, StatusFollowsTheCloseButtonBackWhenTheWindowRunsOut) {
    StartConnected();
    app->status = "Image ready - tap Talk or Send";
    FrameAt(20.0);
    app->CloseAppButton();
    FrameAt(23.99);
    EXPECT_EQ(app->status, "Closing erases this conversation - press Confirm close");
    FrameAt(24.0);
    EXPECT_EQ(app->status, "Image ready - tap Talk or Send");
    // A second round starts from what shows now, not from the first one.
    app->CloseAppButton();
    // The second round began with the press at 24.0, so its window ended at 28.0.
    FrameAt(30.0);
    EXPECT_EQ(app->status, "Image ready - tap Talk or Send");
}

// A host that sleeps until the scheduler's next due time still shows the
// lapse at once: the press asks for a tick at the window's end (by hand or by voice).
class CloseWindowLapse : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseWindowLapse, ALoopThatSleepsUntilDueWakesWhenItRunsOut) {
    const bool byVoice = GetParam();
    StartConnected();
    FrameAt(20.0);
    app->CloseAppButton(byVoice);
    Frame(0.0);
    // Plays a host that sleeps until the next due time. Twenty rounds bound the loop. A due time
    // of WhenWoken would mean sleeping with no end, so the assertion fails there, and std::max
    // keeps the clock from going backwards when the due time has already passed.
    for (int i = 0; i < 20 && app->CloseButtonText() != "Close app"; ++i) {
        const double due = scheduler->NextDue();
        ASSERT_LT(due, Scheduler::WhenWoken);
        FrameAt(std::max(due, clock.Now()));
    }
    // Asked by voice the window lasts 6 s instead of 4, so it runs from 20.0 to 26.0.
    EXPECT_EQ(clock.Now(), byVoice ? 26.0 : 24.0);
    EXPECT_EQ(app->CloseButtonText(), "Close app");
}

INSTANTIATE_TEST_SUITE_P(ByVoice, CloseWindowLapse, ::testing::Bool());

TEST_F(SessionTest, StatusSetDuringTheCloseWindowIsKept) {
    StartConnected();
    FrameAt(20.0);
    app->CloseAppButton();
    app->status = "Answer received";
    // The window ended at 24.0; the earlier status comes back only if the prompt is still the one
    // showing.
    FrameAt(25.0);
    EXPECT_EQ(app->status, "Answer received");
}

TEST_F(SessionTest, ClosingAnUnusedSessionQuitsAtOnceWithoutARequest) {
    StartConnected();
    const std::size_t before = web.Count();
    app->CloseAppButton();
    app->CloseAppButton();
    EXPECT_EQ(host.quitCalls, 1);
    EXPECT_EQ(app->status, "Closing...");
    EXPECT_EQ(web.Count(), before);
    // Once closing has begun, a further press and the quit notice send nothing and do not quit
    // again.
    app->CloseAppButton();
    app->OnQuit();
    EXPECT_EQ(host.quitCalls, 1);
    EXPECT_EQ(web.Count(), before);
}

class UsedSessionClose : public AppTest {
protected:
    FakeTransferState& CloseAt(double time) {
        StartConnected();
        // The question takes this one answer, so the end request finds none and stays in flight
        // for the test to complete or to leave hanging.
        web.Respond(200, R"({"reply":"ok"})");
        app->message = "question";
        app->SendButton();
        FrameAt(time);
        app->CloseAppButton();
        app->CloseAppButton();
        return *To("/api/end").at(0);
    }
};

TEST_F(UsedSessionClose, QuitsAsSoonAsTheEndRequestFinishes) {
    auto& end = CloseAt(10.0);
    EXPECT_EQ(FieldOf(end.request, "sessionId"), app->sessionId);
    FrameAt(11.0);
    EXPECT_EQ(host.quitCalls, 0);
    // A failed end request counts as finished too: closing waits for it to be over, not for it to
    // succeed.
    end.Complete({500, "", ""});
    FrameAt(11.1);
    EXPECT_EQ(host.quitCalls, 1);
    app->OnQuit();
    EXPECT_EQ(Sent("/api/end"), 1u);
}

TEST_F(UsedSessionClose, QuitsAtTheFirstFrameThreeSecondsAfterThePress) {
    CloseAt(10.0);
    // The wait is measured from the press at 10.0, so 12.99 is still inside it and 13.0 ends it,
    // although the request is still in flight.
    FrameAt(12.99);
    EXPECT_EQ(host.quitCalls, 0);
    FrameAt(13.0);
    EXPECT_EQ(host.quitCalls, 1);
    FrameAt(14.0);
    EXPECT_EQ(host.quitCalls, 1);
    app->OnQuit();
    EXPECT_EQ(Sent("/api/end"), 1u);
}

TEST_F(SessionTest, QuittingOtherwiseEndsAUsedSessionWithoutWaiting) {
    StartConnected();
    app->OnQuit();
    EXPECT_EQ(Sent("/api/end"), 0u);
    web.Respond(200, R"({"reply":"ok"})");
    app->message = "question";
    app->SendButton();
    app->OnQuit();
    ASSERT_EQ(Sent("/api/end"), 1u);
    // Detached because the app is going away and will not be there to take up the answer.
    EXPECT_TRUE(To("/api/end")[0]->detached);
    EXPECT_EQ(FieldOf(To("/api/end")[0]->request, "sessionId"), app->sessionId);
    EXPECT_EQ(HeaderOf(To("/api/end")[0]->request, "X-Device-Id"), "device-1-commercial");
}

struct Resume {
    ServerState state;
    double sinceCheck;
    bool checks;
};

void PrintTo(const Resume& c, std::ostream* os) {
    *os << "state " << static_cast<int>(c.state) << " after " << c.sinceCheck << " s";
}

class ResumeTest : public AppTest, public ::testing::WithParamInterface<Resume> {};

// A connected state holds for 300 s after the last check, that limit included, and 301 s checks
// again. The other states listed check again even 10 s after the last one.
TEST_P(ResumeTest, ResumingChecksUnlessRecentlyConnected) {
    StartConnected();
    const double checkedAt = app->lastCheckAt;
    app->serverState = GetParam().state;
    web.Respond(200, "{}");
    app->OnPause(true);
    EXPECT_EQ(Sent("/api/check"), 1u);
    // Moves the clock without running a frame, so a second check can come only from
    // OnPause(false).
    clock.Set(checkedAt + GetParam().sinceCheck);
    app->glassesCommandsKey = "key";
    app->OnPause(false);
    EXPECT_EQ(Sent("/api/check"), GetParam().checks ? 2u : 1u);
    EXPECT_EQ(app->glassesCommandsKey, "");
}

INSTANTIATE_TEST_SUITE_P(
    Rule, ResumeTest,
    ::testing::Values(Resume{ServerState::Connected, 200, false}, Resume{ServerState::Connected, 300, false},
                      Resume{ServerState::Connected, 301, true}, Resume{ServerState::Offline, 10, true},
                      Resume{ServerState::WrongKey, 10, true}, Resume{ServerState::NoNetwork, 10, true}));

TEST_F(SessionTest, GainingFocusForgetsTheGlassesCommandKey) {
    StartConnected();
    app->glassesCommandsKey = "key";
    app->OnFocus(false);
    EXPECT_EQ(app->glassesCommandsKey, "key");
    app->OnFocus(true);
    EXPECT_EQ(app->glassesCommandsKey, "");
}

}  // namespace
}  // namespace tarvex
