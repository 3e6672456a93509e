#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tarvex::server {

class Store;
class RequestLog;
class UtcClock;

struct SweepResult {
    int sessions = 0;      // idle sessions deleted
    int historyItems = 0;  // history entries past their retention deleted
    bool ran = false;      // false: another instance was sweeping the store
};

// Deletes idle sessions and expired history as of now, unless another
// instance on the same store is doing so at this moment.
SweepResult Sweep(Store& db, std::int64_t now);

struct TidyResult {
    int totals = 0;       // running totals corrected
    int images = 0;       // images nothing referred to
    int orphanFiles = 0;  // image files no row named
};

// At start, unless another instance is doing so: corrects the running
// totals that do not match their rows (see RebuildHistoryTotals), forgets
// images nothing refers to, and removes image files a crash left behind.
TidyResult TidyAtStart(Store& db);

// Runs TidyAtStart, then Sweep at start and every interval on its own
// thread, until it is destroyed.
class Sweeper {
public:
    Sweeper(Store& db, const UtcClock& clock, RequestLog& log, std::chrono::seconds interval);
    ~Sweeper();
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

private:
    void Loop();
    Store& db;
    const UtcClock& clock;
    RequestLog& log;
    std::chrono::seconds interval;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

}  // namespace tarvex::server
