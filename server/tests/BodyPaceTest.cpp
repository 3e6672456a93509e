// When an arriving body counts as too slow.

#include <gtest/gtest.h>

#include <vector>

#include "BodyPace.h"

namespace tarvex::server {
namespace {

using std::chrono::seconds;

// At 100 bytes a second over 10 s: the bytes received by each second, and
// whether the pace still holds then.
struct Tick {
    int second;
    std::size_t received;
    bool holds;
};

TEST(BodyPaceTest, AfterItsFirstWindowABodyMustAverageTheRateOverEveryLastWindow) {
    const struct {
        const char* what;
        std::vector<Tick> ticks;
    } cases[] = {
        {"nothing is asked in the first window", {{1, 0, true}, {9, 0, true}, {10, 0, false}}},
        {"a steady pace at the rate holds", {{5, 500, true}, {10, 1000, true}, {20, 2000, true}, {30, 3000, true}}},
        {"a fast start does not pay for a stall after it",
         {{5, 5000, true}, {10, 5000, true}, {14, 5000, true}, {15, 5000, false}}},
        {"a slow stretch is cut even after a fast one",
         {{10, 100000, true}, {15, 100100, true}, {20, 100200, false}}},
        {"bursts that average the rate hold", {{4, 1000, true}, {10, 1000, true}, {14, 2000, true}, {20, 2000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BodyPace::Clock::time_point start{};
        BodyPace pace(start, 100, seconds(10));
        for (const Tick& tick : c.ticks) {
            EXPECT_EQ(pace.Holds(start + seconds(tick.second), tick.received), tick.holds) << "at " << tick.second;
        }
    }
}

}  // namespace
}  // namespace tarvex::server
