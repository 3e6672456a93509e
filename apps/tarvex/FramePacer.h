#pragma once

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace tarvex {

// Holds the main loop to at most a steady rate on the real clock, and lets it
// sleep between frames for as long as nothing needs one. A frame that ran
// long is not made up for with a burst of short ones. Wake (from any thread)
// ends a sleep, so work finished elsewhere (a web transfer, a phrase heard)
// is taken up by the next frame; so does input, when the sleep is the
// window's wait for events.
class FramePacer {
public:
    // Where the loop sleeps: a window's event queue, so that input ends it too.
    class Sleeper {
    public:
        virtual ~Sleeper() = default;
        // Returns once woken, or after `seconds` (infinity: no limit).
        virtual void Sleep(double seconds) = 0;
        // Ends a sleep, at once or the next one to start; from any thread.
        virtual void Wake() = 0;
    };

    explicit FramePacer(double hz = 60) : period(std::chrono::duration<double>(1.0 / hz)) {}

    // Null: the pacer's own, which only Wake ends. The sleeper must outlive
    // its use: set another (or null) before it goes.
    void SleepIn(Sleeper* sleeper) {
        const std::lock_guard lock(mutex);
        use = sleeper;
    }

    // Waits for the next frame: one period after the last one began, or
    // later, until `seconds` after it began, unless woken before.
    void Wait(double seconds = 0) {
        const Clock::time_point began = next;
        std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(period));
        const double rest = seconds - std::chrono::duration<double>(Clock::now() - began).count();
        if (rest > 0) {
            std::unique_lock lock(mutex);
            if (Sleeper* sleeper = use) {
                // Unlocked: Wake must get through to the sleeper meanwhile.
                lock.unlock();
                sleeper->Sleep(rest);
                lock.lock();
            } else if (rest == std::numeric_limits<double>::infinity()) {
                signal.wait(lock, [this] { return woken; });
            } else {
                signal.wait_for(lock, std::chrono::duration<double>(rest), [this] { return woken; });
            }
            woken = false;
        }
        next = Clock::now();
    }

    void Wake() {
        {
            const std::lock_guard lock(mutex);
            woken = true;
            if (use) use->Wake();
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
    Sleeper* use = nullptr;
};

}  // namespace tarvex
