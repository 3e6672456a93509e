#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

namespace tarvex::server {

// Whether an upload keeps a minimum pace. After a first window in which
// anything goes (a phone waking its radio, a slow start), the bytes of
// every last window must average the minimum rate: a body that arrives
// slower is not a phone on a poor network but a client holding the
// service's time. Times are passed in, so the rule can be tried without
// waiting.
class BodyPace {
public:
    using Clock = std::chrono::steady_clock;

    BodyPace(Clock::time_point start, double minBytesPerSecond, Clock::duration window)
        : start(start), minBytesPerSecond(minBytesPerSecond), window(window) {
        samples.emplace_back(start, 0);
    }

    // Called about once a second with the bytes received so far; false once
    // the last window averaged less than the minimum.
    bool Holds(Clock::time_point now, std::size_t received) {
        samples.emplace_back(now, received);
        // The base is the latest sample at least a window old.
        while (samples.size() > 2 && samples[1].first <= now - window) samples.pop_front();
        if (now - start < window) return true;
        const auto& [then, before] = samples.front();
        double seconds = std::chrono::duration<double>(now - then).count();
        return static_cast<double>(received - before) >= minBytesPerSecond * seconds;
    }

private:
    Clock::time_point start;
    double minBytesPerSecond;
    Clock::duration window;
    std::deque<std::pair<Clock::time_point, std::size_t>> samples;
};

}  // namespace tarvex::server
