/*
 * Checks the coroutine scheduler by running small routines on a clock that moves only when a test
 * advances it. Routines append to a trace, or log through the fake diagnostics when they fail, and
 * the tests compare that record after each tick. Start runs a routine up to its first wait; after
 * that only Tick resumes it, once the frame, the timer, the transfer or the nested task it waits
 * for is ready. Time must therefore be advanced before the tick that is meant to notice it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/FakeClock.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeWeb.h"
#include "platform/Task.h"

namespace tarvex {
namespace {

class TaskTest : public ::testing::Test {
protected:
    // The scheduler is built from the clock and the log, so both are declared before it and
    // destroyed after it.
    FakeClock clock;
    FakeDiagnosticLog diag;
    Scheduler scheduler{clock, diag};
    std::vector<std::string> trace;

    // Moves time first, so the tick sees timers that end exactly at the new time. With the default
    // of zero seconds only the tick happens, which is enough for NextFrame and for finished
    // transfers.
    void Frame(double seconds = 0.0) {
        clock.Advance(seconds);
        scheduler.Tick();
    }
};

TEST_F(TaskTest, StartRunsUpToFirstWaitAndNextFrameResumesOncePerTick) {
    // The trace comes in as a parameter because a coroutine copies its parameters into its own
    // frame, whereas captures would stay in the lambda object and have to outlive every
    // suspension.
    auto routine = [](std::vector<std::string>* t) -> Task {
        t->push_back("a1");
        co_await NextFrame{};
        t->push_back("a2");
        co_await NextFrame{};
        t->push_back("a3");
    };
    scheduler.Start(routine(&trace));
    EXPECT_EQ(trace, (std::vector<std::string>{"a1"}));
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(scheduler.Running(), 1u);
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(scheduler.Running(), 0u);
}

TEST_F(TaskTest, TwoRoutinesInterleaveInStartOrder) {
    auto routine = [](std::vector<std::string>* t, std::string n) -> Task {
        for (int i = 0; i < 2; ++i) {
            t->push_back(n + std::to_string(i));
            co_await NextFrame{};
        }
    };
    scheduler.Start(routine(&trace, "a"));
    scheduler.Start(routine(&trace, "b"));
    Frame();
    // The second names were already pushed in the frame before. This one resumes both loops after
    // their last wait so that they end, which brings Running to zero without adding to the trace.
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
    EXPECT_EQ(scheduler.Running(), 0u);
}

TEST_F(TaskTest, DelayResumesOnFirstFrameAtOrAfterItsEnd) {
    auto routine = [](std::vector<std::string>* t) -> Task {
        co_await Delay{3.0};
        t->push_back("after");
    };
    scheduler.Start(routine(&trace));
    Frame(1.0);
    // The clock reads 2.9 here, just short of the delay's end.
    Frame(1.9);
    EXPECT_TRUE(trace.empty());
    Frame(0.1);  // exactly 3.0 s later
    EXPECT_EQ(trace, (std::vector<std::string>{"after"}));
}

TEST_F(TaskTest, NestedTaskResumesCallerWhenItEnds) {
    struct Routines {
        std::vector<std::string>* t;
        Task Child() {
            t->push_back("child start");
            co_await Delay{1.0};
            t->push_back("child end");
        }
        Task Parent() {
            t->push_back("parent start");
            co_await Child();
            // Runs in the same tick as the child's end, so returning from a nested task costs no
            // extra frame.
            t->push_back("parent end");
        }
    } r{&trace};
    scheduler.Start(r.Parent());
    EXPECT_EQ(trace, (std::vector<std::string>{"parent start", "child start"}));
    Frame(1.0);
    EXPECT_EQ(trace, (std::vector<std::string>{"parent start", "child start", "child end", "parent end"}));
    EXPECT_EQ(scheduler.Running(), 0u);
}

TEST_F(TaskTest, WebWaitResumesOnFirstTickAfterCompletion) {
    FakeWeb web;
    auto routine = [](Web* w, std::vector<std::string>* t) -> Task {
        // The handle lives in the coroutine's frame and is let go when the routine ends. The fake
        // web keeps its own share of the transfer state, so the test can still read it afterwards.
        auto transfer = w->Send(WebRequest{});
        co_await WaitFor{*transfer};
        t->push_back("status " + std::to_string(transfer->Status()));
    };
    scheduler.Start(routine(&web, &trace));
    Frame();
    EXPECT_TRUE(trace.empty());
    // Completing only marks the transfer as done; the routine moves on in the next tick, not
    // inside this call.
    web.Transfer(0).Complete({204, "", ""});
    EXPECT_TRUE(trace.empty());
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"status 204"}));
    EXPECT_TRUE(web.Transfer(0).released);
}

// A host that sleeps between frames ticks when NextDue says: each timer then
// resumes at its own time, a wait on the web leaves the waking to the web, and
// a notice's wake-up ahead counts until a tick reaches it.
TEST_F(TaskTest, NextDueIsTheEarliestTimerAhead) {
    FakeWeb web;
    auto timed = [](std::vector<std::string>* t, const Clock* c) -> Task {
        co_await Delay{0.5};
        t->push_back("half at " + std::to_string(c->Now()));
        co_await Delay{2};
        t->push_back("two at " + std::to_string(c->Now()));
    };
    auto fetch = [](Web* w, std::vector<std::string>* t) -> Task {
        auto transfer = w->Send(WebRequest{});
        co_await WaitFor{*transfer};
        t->push_back("answered");
    };
    EXPECT_EQ(scheduler.NextDue(), Scheduler::WhenWoken) << "nothing waits";
    scheduler.Start(fetch(&web, &trace));
    EXPECT_EQ(scheduler.NextDue(), Scheduler::WhenWoken);
    scheduler.Start(timed(&trace, &clock));
    scheduler.WakeAt(1.5);
    std::vector<double> ticks;
    // Ticks at 0.5 for the first delay, at 1.5 for the wake-up, where no routine resumes, and at
    // 2.5, because the second delay counts from the tick at 0.5. The limit of ten keeps a due time
    // that never clears from looping forever.
    while (scheduler.NextDue() != Scheduler::WhenWoken && ticks.size() < 10) {
        clock.Advance(scheduler.NextDue() - clock.Now());
        ticks.push_back(clock.Now());
        scheduler.Tick();
    }
    EXPECT_EQ(ticks, (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(trace, (std::vector<std::string>{"half at 0.500000", "two at 2.500000"}));
    web.Transfer(0).Complete({200, "", ""});
    scheduler.Tick();
    EXPECT_EQ(trace.back(), "answered");
}

TEST_F(TaskTest, NextDueOfARoutineWaitingForTheNextFrameIsNow) {
    auto routine = []() -> Task {
        co_await NextFrame{};
        co_await Delay{1};
    };
    scheduler.Start(routine());
    EXPECT_LE(scheduler.NextDue(), clock.Now());
    Frame(0.1);
    // The delay begins when the frame at 0.1 resumes the routine, not when the routine was
    // started, hence 0.1 + 1.
    EXPECT_DOUBLE_EQ(scheduler.NextDue(), 1.1);
}

TEST_F(TaskTest, ExceptionEndsOnlyThatRoutineAndIsLogged) {
    struct Routines {
        std::vector<std::string>* t;
        Task Throws() {
            co_await NextFrame{};
            throw std::runtime_error("boom");
        }
        Task Caller() {
            // A plain Task has no value to deliver, so its failure is logged and the awaiting
            // routine carries on. A TaskOf instead throws out of the await.
            co_await Throws();
            t->push_back("caller resumed");
        }
    } r{&trace};
    scheduler.Start(r.Caller());
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"caller resumed"}));
    EXPECT_TRUE(diag.Contains("boom"));
    EXPECT_EQ(scheduler.Running(), 0u);
}

TEST_F(TaskTest, RoutineStartedFromRoutineRunsAtOnceAndWaitsItsOwnFrames) {
    struct Routines {
        Scheduler* s;
        std::vector<std::string>* t;
        Task Inner() {
            t->push_back("inner 1");
            co_await NextFrame{};
            t->push_back("inner 2");
        }
        Task Outer() {
            co_await NextFrame{};
            // Start is called here while a tick is under way. Inner's first part runs inside the
            // call, and its NextFrame waits for the following tick, not the current one.
            s->Start(Inner());
            t->push_back("outer");
        }
    } r{&scheduler, &trace};
    scheduler.Start(r.Outer());
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"inner 1", "outer"}));
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"inner 1", "outer", "inner 2"}));
}

TEST_F(TaskTest, ValueTaskHandsItsResultToTheAwaiterAfterItsWaits) {
    struct Routines {
        std::vector<std::string>* t;
        TaskOf<int> Reading() {
            co_await Delay{1.0};
            co_return 47;
        }
        TaskOf<std::string> Label() {
            TaskOf<int> reading = Reading();
            // Neither Label nor Caller has a wait of its own; both are held up by Reading's delay,
            // and the single tick at 1.0 carries 47 through all three.
            const int ohms = co_await reading;
            co_return std::to_string(ohms) + " ohm";
        }
        Task Caller() {
            TaskOf<std::string> label = Label();
            t->push_back(co_await label);
        }
    } r{&trace};
    scheduler.Start(r.Caller());
    EXPECT_TRUE(trace.empty());
    Frame(1.0);
    EXPECT_EQ(trace, (std::vector<std::string>{"47 ohm"}));
    EXPECT_EQ(scheduler.Running(), 0u);
}

TEST_F(TaskTest, ExceptionInAValueTaskComesOutOfTheAwaitAndIsLoggedOnce) {
    struct Routines {
        std::vector<std::string>* t;
        TaskOf<int> Throws() {
            co_await NextFrame{};
            throw std::runtime_error("no reading");
        }
        Task Caller() {
            TaskOf<int> reading = Throws();
            // The exception rethrown here also ends Caller, and the exact comparison of the log
            // below shows that passing through two routines still yields one line.
            t->push_back(std::to_string(co_await reading));
        }
    } r{&trace};
    scheduler.Start(r.Caller());
    Frame();
    EXPECT_TRUE(trace.empty()) << "the awaiter has no value to go on with";
    EXPECT_EQ(diag.lines, (std::vector<std::string>{"E Task failed: no reading"}));
    EXPECT_EQ(scheduler.Running(), 0u);
}

struct WithinCase {
    const char* name;
    double takes;  // seconds the nested routine waits
    std::vector<std::string> after2s;
    std::vector<std::string> after5s;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const WithinCase& c, std::ostream* os) { *os << c.name; }

class TaskWithin : public TaskTest, public ::testing::WithParamInterface<WithinCase> {};

TEST_P(TaskWithin, WaitsForTheRoutineOrTheDeadlineWhicheverComesFirst) {
    const WithinCase& c = GetParam();
    struct Routines {
        std::vector<std::string>* t;
        double takes;
        Task Slow() {
            // With zero the routine never suspends, so it is over before the caller begins to wait
            // and no timer is left.
            if (takes > 0) co_await Delay{takes};
            t->push_back("slow done");
        }
        Task Caller() {
            Task slow = Slow();
            auto waited = slow.WaitAtMost(3.0);
            t->push_back(co_await waited ? "in time" : "gave up");
        }
    } r{&trace, c.takes};
    scheduler.Start(r.Caller());
    // A host sleeping between frames wakes for the routine's timer or the deadline, whichever is first.
    EXPECT_EQ(scheduler.NextDue(), c.takes > 0 ? std::min(c.takes, 3.0) : Scheduler::WhenWoken);
    Frame(2.0);
    EXPECT_EQ(trace, c.after2s);
    // The clock reaches 3.0, the deadline. In the Late case the caller gives up here, and the slow
    // routine, due at 4.0, finishes in the next frame at 5.0.
    Frame(1.0);
    Frame(2.0);
    EXPECT_EQ(trace, c.after5s);
    EXPECT_EQ(scheduler.Running(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskWithin,
    ::testing::Values(WithinCase{"EndsAtOnce", 0, {"slow done", "in time"}, {"slow done", "in time"}},
                      WithinCase{"EndsInTime", 2.0, {"slow done", "in time"}, {"slow done", "in time"}},
                      // Given up on at 3 s, it still runs to its end by itself.
                      WithinCase{"Late", 4.0, {}, {"gave up", "slow done"}}),
    [](const auto& info) { return info.param.name; });

TEST(TaskShutdown, DestroyingSchedulerReleasesWhatIsStillSuspended) {
    FakeClock clock;
    FakeDiagnosticLog diag;
    FakeWeb web;
    {
        // A scheduler in its own block, unlike the fixture's, can be destroyed in mid-test while
        // the web outlives it and can still be asked about the transfer.
        Scheduler scheduler(clock, diag);
        auto routine = [](Web* w) -> Task {
            auto transfer = w->Send(WebRequest{});
            co_await WaitFor{*transfer};
        };
        scheduler.Start(routine(&web));
        scheduler.Tick();
        EXPECT_FALSE(web.Transfer(0).released);
    }
    EXPECT_TRUE(web.Transfer(0).released);
}

}  // namespace
}  // namespace tarvex
