#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FrameDue.h"
#include "FramePacer.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDiagnosticLog.h"
#include "platform/Task.h"
#include "platform/desktop/speech/UiThread.h"

namespace tarvex {
namespace {

constexpr double Never = std::numeric_limits<double>::infinity();

struct DueCase {
    const char* name;
    FrameNeeds needs;
    double seconds;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class FrameDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(FrameDue, SleepsUntilTheFirstThingDue) {
    EXPECT_DOUBLE_EQ(SecondsToNextFrame(GetParam().needs), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameDue,
    ::testing::Values(
        DueCase{"ATimer", {.now = 10, .scheduler = 10.5, .screen = Never, .others = Never}, 0.5},
        DueCase{"TheCaretBeforeATimer", {.now = 10, .scheduler = 10.5, .screen = 0.4, .others = Never}, 0.4},
        DueCase{"ATimerFarAhead", {.now = 10, .scheduler = 12.5, .screen = Never, .others = Never}, LongestSleep},
        DueCase{"ATimerPassedWhileTheFrameRan", {.now = 10, .scheduler = 9.9, .screen = 0.4, .others = Never}, 0},
        DueCase{"ARoutineOnEveryFrame",
                {.now = 10, .scheduler = Scheduler::EveryTick, .screen = Never, .others = Never},
                0},
        DueCase{"FramesStillSettling", {.now = 10, .scheduler = Never, .screen = 0, .others = Never}, 0},
        DueCase{"SpeechEnding", {.now = 10, .scheduler = 10.5, .screen = Never, .others = 0.2}, 0.2},
        DueCase{"ALivePicture", {.now = 10, .scheduler = Never, .screen = Never, .others = 0}, 0},
        DueCase{"NothingAtAll", {.now = 10, .scheduler = Never, .screen = Never, .others = Never}, LongestSleep}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop on the fake clock: each frame sleeps as long as SecondsToNextFrame
// says (a frame period when it says 0). Timers still resume on their own
// frame, and an idle app is woken about once in LongestSleep, not 60 times a second.
TEST(FrameDueLoop, SleepingUntilDueMissesNoTimerAndSkipsTheFramesBetween) {
    FakeClock clock;
    FakeDiagnosticLog log;
    Scheduler scheduler(clock, log);
    std::vector<double> resumed;
    auto timers = [](std::vector<double>* at, const Clock* c) -> Task {
        co_await Delay{0.3};
        at->push_back(c->Now());
        co_await NextFrame{};
        at->push_back(c->Now());
        co_await Delay{2.25};
        at->push_back(c->Now());
    };
    scheduler.Start(timers(&resumed, &clock));
    int frames = 0;
    while (clock.Now() < 10) {
        const double sleep = SecondsToNextFrame({clock.Now(), scheduler.NextDue(), Never, Never});
        clock.Advance(sleep > 0 ? sleep : 1.0 / 60);
        scheduler.Tick();
        ++frames;
    }
    ASSERT_EQ(resumed.size(), 3u);
    EXPECT_DOUBLE_EQ(resumed[0], 0.3);
    EXPECT_DOUBLE_EQ(resumed[1], 0.3 + 1.0 / 60);
    EXPECT_DOUBLE_EQ(resumed[2], 0.3 + 1.0 / 60 + 2.25);
    EXPECT_LE(frames, 4 + static_cast<int>(10 / LongestSleep));
}

// Real threads, but nothing waits out a timer: each wait ends by a wake.
TEST(FramePacerWake, WorkPostedFromAnotherThreadEndsAnUnboundedWait) {
    FramePacer pacer(1000);
    std::thread other([&pacer] { pacer.Wake(); });
    pacer.Wait(Never);
    other.join();

    UiThread recognizerThread;
    recognizerThread.AfterEach([&pacer] { pacer.Wake(); });
    bool ran = false;
    recognizerThread.RunOnUiThread([&ran] { ran = true; });
    pacer.Wait(Never);
    recognizerThread.Shutdown();
    EXPECT_TRUE(ran);
}

// A window's event queue as the sleeper: it is asked to wait out what is left
// of the deadline, and a wake from elsewhere goes to it.
TEST(FramePacerWake, TheSleeperWaitsOutTheRestAndTakesTheWakes) {
    struct Recorder final : FramePacer::Sleeper {
        std::vector<double> slept;
        int wakes = 0;
        void Sleep(double seconds) override { slept.push_back(seconds); }
        void Wake() override { ++wakes; }
    } sleeper;
    FramePacer pacer(1000);
    pacer.SleepIn(&sleeper);
    pacer.Wait(30);
    pacer.Wait(0);  // the frame rate alone: the sleeper is not asked
    pacer.Wake();
    pacer.SleepIn(nullptr);
    pacer.Wake();
    ASSERT_EQ(sleeper.slept.size(), 1u);
    EXPECT_GT(sleeper.slept[0], 29.0);
    EXPECT_LE(sleeper.slept[0], 30.0);
    EXPECT_EQ(sleeper.wakes, 1);
}

}  // namespace
}  // namespace tarvex
