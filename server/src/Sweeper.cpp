/*
 * Runs the store's housekeeping on one background thread. Loop calls TidyAtStart once, then
 * alternates between Sweep and a wait that ends when the interval has passed or the destructor
 * sets stopping. Both jobs go through RunAlone, under names of their own, and return their counts
 * for Loop to log. An exception from either is logged and the thread carries on, so a failed sweep
 * is tried again after the next interval.
 */
#include "Sweeper.h"

#include <exception>
#include <string>

#include "RequestLog.h"
#include "UtcClock.h"
#include "db/Database.h"
#include "store/History.h"
#include "store/Images.h"
#include "store/Sessions.h"

namespace tarvex::server {

SweepResult Sweep(Store& db, std::int64_t now) {
    SweepResult result;
    // Instances sharing a store take turns: one sweeps, the others let it.
    result.ran = db.RunAlone("sweep", [&] {
        // In batches, each a transaction of its own, so asks get their
        // turns at the writer in between.
        SweepResult swept{0, 0, true};
        // Repeats until a batch reports 0 deletions, so a backlog of any length is worked off in
        // one sweep.
        while (int ended = db.InTransaction([&](Connection& c) { return DeleteIdleSessions(c, now); })) {
            swept.sessions += ended;
        }
        while (int deleted = db.InTransaction([&](Connection& c) { return DeleteExpiredHistory(c, now); })) {
            swept.historyItems += deleted;
        }
        if (swept.historyItems > 0) db.InTransaction([](Connection& c) { ForgetDeletedWords(c); });
        if (swept.sessions > 0 || swept.historyItems > 0) db.TruncateLog();
        result = swept;
    });
    // If RunAlone did not run the lambda, the counts are still 0 and ran holds what it returned.
    return result;
}

TidyResult TidyAtStart(Store& db) {
    TidyResult result;
    db.RunAlone("tidy", [&] {
        result = db.InTransaction([](Connection& c) {
            // Braced initializers run left to right, so the totals are rebuilt before images are
            // forgotten, both in one transaction.
            return TidyResult{RebuildHistoryTotals(c), ForgetUnusedImages(c), 0};
        });
        // Comes after that transaction, once the rows of the forgotten images are gone.
        result.orphanFiles = db.SweepOrphanImages();
    });
    return result;
}

// The thread member is declared last and so starts last: Loop uses the mutex, the condition
// variable and stopping at once.
Sweeper::Sweeper(Store& db, const UtcClock& clock, RequestLog& log, std::chrono::seconds interval)
    : db(db), clock(clock), log(log), interval(interval), thread([this] { Loop(); }) {}

Sweeper::~Sweeper() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between Loop's check of
        // stopping and its wait, which would delay the join by up to an interval.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // A sweep in progress is not cut short; the destructor waits for it to finish.
    thread.join();
}

void Sweeper::Loop() {
    try {
        TidyResult tidied = TidyAtStart(db);
        if (tidied.totals > 0 || tidied.images > 0 || tidied.orphanFiles > 0) {
            log.Note("corrected " + std::to_string(tidied.totals) + " history totals, forgot " +
                         std::to_string(tidied.images) + " images nothing referred to and removed " +
                         std::to_string(tidied.orphanFiles) + " image files no row named",
                     Priority::Warning);
        }
    } catch (const std::exception& e) {
        log.Note(std::string("tidying the store at start failed: ") + e.what(), Priority::Error);
    }
    std::unique_lock lock(mutex);
    while (!stopping) {
        // Released while sweeping, so the destructor can set stopping without waiting for the
        // store.
        lock.unlock();
        try {
            SweepResult result = Sweep(db, clock.NowSeconds());
            if (result.sessions > 0 || result.historyItems > 0) {
                log.Note("sweep deleted " + std::to_string(result.sessions) + " idle sessions and " +
                         std::to_string(result.historyItems) + " expired history entries");
            }
        } catch (const std::exception& e) {
            log.Note(std::string("sweep failed: ") + e.what(), Priority::Error);
        }
        lock.lock();
        // The predicate is tested before sleeping, so a stop requested during the sweep ends the
        // loop without a wait.
        wake.wait_for(lock, interval, [this] { return stopping; });
    }
}

}  // namespace tarvex::server
