// The places photo readings take: photos wait their turn in the order they
// came, each for at most its wait, on a clock the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeWaitClock.h"
#include "photo/ReadingQueue.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;

// Until so many threads wait on the clock; a real thread gets there on its
// own time, which the test may not guess.
void UntilWaiting(const FakeWaitClock& clock, std::size_t threads) {
    const auto bound = std::chrono::steady_clock::now() + 10s;
    while (clock.Waiting() < threads && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    ASSERT_EQ(clock.Waiting(), threads);
}

struct Waits {
    std::mutex mutex;
    std::vector<std::pair<double, bool>> seen;
    ReadingQueue::Observer Observer() {
        return [this](double seconds, bool entered) {
            std::lock_guard lock(mutex);
            seen.emplace_back(seconds, entered);
        };
    }
};

TEST(ReadingQueueTest, APhotoWaitsForTheOnePlaceAndPastItsWaitIsTurnedAway) {
    FakeWaitClock clock;
    Waits waits;
    ReadingQueue queue(1, 2000ms, clock, waits.Observer());
    auto first = queue.Enter();
    ASSERT_TRUE(first) << "a free place is taken at once";

    std::atomic<bool> returned{false};
    std::unique_ptr<ReadingQueue::Place> second;
    std::thread asking([&] {
        second = queue.Enter();
        returned = true;
    });
    UntilWaiting(clock, 1);
    EXPECT_EQ(queue.Now().reading, 1u);
    EXPECT_EQ(queue.Now().waiting, 1u);
    clock.Advance(1999ms);
    EXPECT_FALSE(returned) << "within its wait it still waits";
    clock.Advance(1ms);
    asking.join();
    EXPECT_FALSE(second) << "past its wait it is turned away";
    EXPECT_EQ(queue.Now().waiting, 0u);
    EXPECT_EQ(queue.Now().reading, 1u) << "the first reading goes on";

    first.reset();
    EXPECT_TRUE(queue.Enter()) << "the place is free again once the first reading ends";
    std::lock_guard lock(waits.mutex);
    ASSERT_EQ(waits.seen.size(), 3u);
    EXPECT_EQ(waits.seen[0], (std::pair{0.0, true}));
    EXPECT_EQ(waits.seen[1], (std::pair{2.0, false}));
    EXPECT_EQ(waits.seen[2], (std::pair{0.0, true}));
}

// A photo that came later never takes the place of one that waits longer,
// though all are woken when it comes free.
TEST(ReadingQueueTest, ThePlaceGoesInTheOrderThePhotosCame) {
    FakeWaitClock clock;
    Waits waits;
    ReadingQueue queue(1, 10s, clock, waits.Observer());
    auto held = queue.Enter();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> photos;
    for (int i = 0; i < 3; ++i) {
        // Each records itself while it holds the place.
        photos.emplace_back([&, i] {
            auto place = queue.Enter();
            std::lock_guard lock(mutex);
            if (place) order.push_back(i);
        });
        UntilWaiting(clock, static_cast<std::size_t>(i) + 1);
        clock.Advance(1s);  // each waits a second longer than the next
    }
    EXPECT_EQ(queue.Now().waiting, 3u);
    held.reset();
    for (auto& photo : photos) photo.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    std::lock_guard lock(waits.mutex);
    EXPECT_EQ(waits.seen, (std::vector<std::pair<double, bool>>{{0, true}, {3, true}, {2, true}, {1, true}}));
}

}  // namespace
}  // namespace tarvex::server
