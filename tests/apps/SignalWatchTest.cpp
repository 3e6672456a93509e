#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "SignalWatch.h"

namespace tarvex {
namespace {

// The loop may be asleep when Ctrl-C comes: the signal wakes it, and the
// next frame still reads which one it was. The watch blocks the signals in
// this thread; they are let through again at the end.
TEST(SignalWatchTest, ASignalWakesTheSleepingLoopAndIsStillReceived) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        SignalWatch watch;
        std::promise<void> woken;
        watch.WakeOnArrival([&woken] { woken.set_value(); });
        ASSERT_EQ(watch.Received(), 0);
        kill(getpid(), SIGTERM);
        ASSERT_EQ(woken.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(watch.Received(), SIGTERM);
        EXPECT_EQ(watch.Received(), 0) << "taken once";
        watch.WakeOnArrival({});
        kill(getpid(), SIGINT);
        EXPECT_EQ(watch.Received(), SIGINT) << "read by the frame without a waking thread";
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace tarvex
