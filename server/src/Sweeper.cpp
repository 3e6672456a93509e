#include "Sweeper.h"

#include <exception>
#include <string>

#include "RequestLog.h"
#include "UtcClock.h"
#include "db/Database.h"
#include "store/History.h"
#include "store/Sessions.h"

namespace tarvex::server {

SweepResult Sweep(Store& db, std::int64_t now) {
    SweepResult result;
    // Instances sharing a store take turns: one sweeps, the others let it.
    result.ran = db.RunAlone("sweep", [&] {
        SweepResult swept = db.InTransaction([&](Connection& c) {
            return SweepResult{DeleteIdleSessions(c, now), DeleteExpiredHistory(c, now), true};
        });
        if (swept.sessions > 0 || swept.historyItems > 0) db.TruncateLog();
        result = swept;
    });
    return result;
}

int TidyAtStart(Store& db) {
    int corrected = 0;
    db.RunAlone("tidy", [&] { corrected = db.InTransaction([](Connection& c) { return RebuildHistoryTotals(c); }); });
    return corrected;
}

Sweeper::Sweeper(Store& db, const UtcClock& clock, RequestLog& log, std::chrono::seconds interval)
    : db(db), clock(clock), log(log), interval(interval), thread([this] { Loop(); }) {}

Sweeper::~Sweeper() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void Sweeper::Loop() {
    try {
        if (int corrected = TidyAtStart(db); corrected > 0) {
            log.Note("corrected " + std::to_string(corrected) + " history totals that did not match their rows");
        }
    } catch (const std::exception& e) {
        log.Note(std::string("checking the history totals failed: ") + e.what());
    }
    std::unique_lock lock(mutex);
    while (!stopping) {
        lock.unlock();
        try {
            SweepResult result = Sweep(db, clock.NowSeconds());
            if (result.sessions > 0 || result.historyItems > 0) {
                log.Note("sweep deleted " + std::to_string(result.sessions) + " idle sessions and " +
                         std::to_string(result.historyItems) + " expired history entries");
            }
        } catch (const std::exception& e) {
            log.Note(std::string("sweep failed: ") + e.what());
        }
        lock.lock();
        wake.wait_for(lock, interval, [this] { return stopping; });
    }
}

}  // namespace tarvex::server
