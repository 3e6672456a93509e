#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tarvex::server {

// The time a photo's wait for a reader is measured in, and the wait on it:
// a test moves it by hand.
class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~WaitClock() = default;
    virtual time_point Now() const = 0;
    // Waits, lock held by the caller, until changed is notified or until has
    // come (or spuriously); the caller looks again either way.
    virtual void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, time_point until) = 0;
};

class SteadyWaitClock final : public WaitClock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
    void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, time_point until) override {
        changed.wait_until(lock, until);
    }
};

// Lets so many photos be read at once, and the others wait their turn in
// the order they came, each for at most the wait: a reading takes a core
// and a recognizer's memory, so more at once would only make every photo
// slower, and a photo that waited past the wait is answered without being
// read, while its technician still waits for an answer.
class ReadingQueue {
public:
    // seconds waited, and whether a place came free within the wait.
    using Observer = std::function<void(double seconds, bool entered)>;
    ReadingQueue(std::size_t places, std::chrono::milliseconds wait, WaitClock& clock, Observer observer = {});
    ReadingQueue(const ReadingQueue&) = delete;
    ReadingQueue& operator=(const ReadingQueue&) = delete;

    // A photo being read; the place is free again when it goes.
    class Place {
    public:
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

    private:
        friend class ReadingQueue;
        explicit Place(ReadingQueue& queue) : queue(queue) {}
        ReadingQueue& queue;
    };

    // Nothing when no place came free within the wait.
    std::unique_ptr<Place> Enter();

    struct Figures {
        std::size_t places = 0;
        std::size_t reading = 0;
        std::size_t waiting = 0;
    };
    Figures Now() const;

private:
    void Leave();

    const std::size_t places;
    const std::chrono::milliseconds wait;
    WaitClock& clock;
    const Observer observer;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::size_t reading = 0;
    std::uint64_t nextTicket = 0;
    std::list<std::uint64_t> line;  // the waiting photos' tickets, first come first
};

}  // namespace tarvex::server
