#pragma once

#include <chrono>

#include "platform/Clock.h"

namespace tarvex {

// Seconds since start-up from the monotonic clock, held still between samples:
// the host samples once at the start of each frame, so the whole frame reads
// one time.
class SteadyClock final : public Clock {
public:
    SteadyClock() : start(std::chrono::steady_clock::now()) {}

    void Sample() { now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
    double Now() const override { return now; }

private:
    std::chrono::steady_clock::time_point start;
    double now = 0.0;
};

}  // namespace tarvex
