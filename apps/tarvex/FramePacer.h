#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvex {

// Holds the main loop to a steady rate on the real clock. A frame that ran
// long is not made up for with a burst of short ones. Wake (from any thread)
// ends the wait at once, so a finished web transfer is taken up by the next
// frame without waiting out the rest of the period; the pace counts on from
// that frame.
class FramePacer {
public:
    explicit FramePacer(double hz = 60) : period(std::chrono::duration<double>(1.0 / hz)) {}

    void Wait() {
        next += std::chrono::duration_cast<Clock::duration>(period);
        const auto now = Clock::now();
        if (next < now) next = now;
        std::unique_lock lock(mutex);
        if (signal.wait_until(lock, next, [this] { return woken; })) next = Clock::now();
        woken = false;
    }

    void Wake() {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        signal.notify_one();
    }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> period;
    Clock::time_point next = Clock::now();
    std::mutex mutex;
    std::condition_variable signal;
    bool woken = false;
};

}  // namespace tarvex
