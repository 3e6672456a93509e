#pragma once

namespace tarvex {

// The app clock: monotonic seconds since start-up. The host samples it once
// per frame so every reader sees the same value throughout one frame.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double Now() const = 0;
};

}  // namespace tarvex
