#pragma once

#include <atomic>

#include "UtcClock.h"

namespace tarvex::server {

// Calendar time that moves only when a test moves it; request threads may
// read it while the test thread sets it.
class FakeUtcClock final : public UtcClock {
public:
    explicit FakeUtcClock(std::int64_t start = 1'795'000'000) : now(start) {}
    std::int64_t NowSeconds() const override { return now.load(); }
    void Advance(std::int64_t seconds) { now += seconds; }

private:
    std::atomic<std::int64_t> now;
};

}  // namespace tarvex::server
