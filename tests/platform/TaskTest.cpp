#include <gtest/gtest.h>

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
    FakeClock clock;
    FakeDiagnosticLog diag;
    Scheduler scheduler{clock, diag};
    std::vector<std::string> trace;

    void Frame(double seconds = 0.0) {
        clock.Advance(seconds);
        scheduler.Tick();
    }
};

TEST_F(TaskTest, StartRunsUpToFirstWaitAndNextFrameResumesOncePerTick) {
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
        auto transfer = w->Send(WebRequest{});
        co_await WaitFor{*transfer};
        t->push_back("status " + std::to_string(transfer->Status()));
    };
    scheduler.Start(routine(&web, &trace));
    Frame();
    EXPECT_TRUE(trace.empty());
    web.Transfer(0).Complete({204, "", ""});
    EXPECT_TRUE(trace.empty());
    Frame();
    EXPECT_EQ(trace, (std::vector<std::string>{"status 204"}));
    EXPECT_TRUE(web.Transfer(0).released);
}

TEST_F(TaskTest, ExceptionEndsOnlyThatRoutineAndIsLogged) {
    struct Routines {
        std::vector<std::string>* t;
        Task Throws() {
            co_await NextFrame{};
            throw std::runtime_error("boom");
        }
        Task Caller() {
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

TEST(TaskShutdown, DestroyingSchedulerReleasesWhatIsStillSuspended) {
    FakeClock clock;
    FakeDiagnosticLog diag;
    FakeWeb web;
    {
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
