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

// At start, corrects the running totals that do not match their rows (see
// RebuildHistoryTotals), unless another instance is doing so; returns the
// number corrected.
int TidyAtStart(Store& db);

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
