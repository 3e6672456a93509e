/*
 * Time stands still until a test moves it, by a step or to a value.
 */
#pragma once

#include "platform/Clock.h"

namespace tarvex {

class FakeClock final : public Clock {
public:
    double Now() const override { return now; }
    void Advance(double seconds) { now += seconds; }
    void Set(double seconds) { now = seconds; }

private:
    double now = 0.0;
};

}  // namespace tarvex
