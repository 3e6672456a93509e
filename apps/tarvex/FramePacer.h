#pragma once

#include <chrono>
#include <thread>

namespace tarvex {

// Holds the main loop to a steady rate on the real clock. A frame that ran
// long is not made up for with a burst of short ones.
class FramePacer {
public:
    explicit FramePacer(double hz = 60) : period(std::chrono::duration<double>(1.0 / hz)) {}

    void Wait() {
        next += std::chrono::duration_cast<Clock::duration>(period);
        const auto now = Clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> period;
    Clock::time_point next = Clock::now();
};

}  // namespace tarvex
