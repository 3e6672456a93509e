#include "photo/ReadingQueue.h"

#include <algorithm>

namespace tarvex::server {

ReadingQueue::ReadingQueue(std::size_t places, std::chrono::milliseconds wait, WaitClock& clock, Observer observer)
    : places(std::max<std::size_t>(places, 1)), wait(wait), clock(clock), observer(std::move(observer)) {}

ReadingQueue::Place::~Place() { queue.Leave(); }

std::unique_ptr<ReadingQueue::Place> ReadingQueue::Enter() {
    std::unique_lock lock(mutex);
    const auto came = clock.Now();
    const auto until = came + wait;
    const std::uint64_t ticket = nextTicket++;
    auto mine = line.insert(line.end(), ticket);
    bool entered = false;
    for (;;) {
        // Only the first in line may take a place, so a photo is never
        // overtaken by one that came later, which would stretch the longest
        // waits past the wait while the average looked fine.
        if (line.front() == ticket && reading < places) {
            entered = true;
            ++reading;
            break;
        }
        if (clock.Now() >= until) break;
        clock.WaitUntil(changed, lock, until);
    }
    line.erase(mine);
    const double waited = std::chrono::duration<double>(clock.Now() - came).count();
    lock.unlock();
    // The next in line may take another free place, or is first now.
    changed.notify_all();
    if (observer) observer(waited, entered);
    return entered ? std::unique_ptr<Place>(new Place(*this)) : nullptr;
}

void ReadingQueue::Leave() {
    {
        std::lock_guard lock(mutex);
        --reading;
    }
    changed.notify_all();
}

ReadingQueue::Figures ReadingQueue::Now() const {
    std::lock_guard lock(mutex);
    return {places, reading, line.size()};
}

}  // namespace tarvex::server
