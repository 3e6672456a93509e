#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tarvex::server {

class Store;
class UtcClock;

// Whether the store takes writes, as /healthz reports it: a real commit to
// the database and a file made in its image folder, at most once every
// couple of seconds however often balancers ask. Safe to call from any
// thread; callers meanwhile get the last result.
class WriteProbe {
public:
    // Empty when the store took the probe's writes, else why not.
    std::string Problem(Store& db, const UtcClock& clock);

private:
    // A result stands for this many seconds of the clock (1 to 2 s of real
    // time: the clock counts whole seconds).
    static constexpr std::int64_t Lifetime = 2;
    std::mutex mutex;
    bool probed = false;
    std::int64_t probedAt = 0;
    std::string problem;
};

}  // namespace tarvex::server
