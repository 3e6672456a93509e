#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "photo/ReadingQueue.h"

namespace tarvex::server {

// Time that moves only when a test moves it, waking whoever waits on it, so
// a wait's bound is crossed without the test waiting that long. Threads
// that wait on it are real threads.
class FakeWaitClock final : public WaitClock {
public:
    time_point Now() const override {
        std::lock_guard lock(mutex);
        return now;
    }

    void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, time_point until) override {
        {
            // Looked at together with joining the waiters, so an Advance
            // either comes before (and the bound is seen passed) or wakes it.
            std::lock_guard own(mutex);
            if (now >= until) return;
            waiters.emplace_back(&changed, lock.mutex());
        }
        changed.wait(lock);
        std::lock_guard own(mutex);
        // One entry only: others may wait on the same condition.
        waiters.erase(std::find(waiters.begin(), waiters.end(), std::pair{&changed, lock.mutex()}));
    }

    void Advance(std::chrono::milliseconds by) {
        std::vector<std::pair<std::condition_variable*, std::mutex*>> toWake;
        {
            std::lock_guard own(mutex);
            now += by;
            toWake = waiters;
        }
        // Under the waiter's own lock: one that has joined is then already
        // waiting and hears the notice.
        for (auto [changed, guarded] : toWake) {
            std::lock_guard lock(*guarded);
            changed->notify_all();
        }
    }

    // How many wait now, for a test to know a thread has come to its wait.
    std::size_t Waiting() const {
        std::lock_guard lock(mutex);
        return waiters.size();
    }

private:
    mutable std::mutex mutex;
    time_point now{};
    std::vector<std::pair<std::condition_variable*, std::mutex*>> waiters;
};

}  // namespace tarvex::server
