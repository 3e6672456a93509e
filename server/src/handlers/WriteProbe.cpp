/*
 * Runs the store's write check under the lock and keeps its outcome, good or bad, for later
 * callers.
 */
#include "handlers/WriteProbe.h"

#include "UtcClock.h"
#include "db/Store.h"

namespace tarvex::server {

std::string WriteProbe::Problem(Store& db, const UtcClock& clock) {
    std::lock_guard lock(mutex);
    const std::int64_t now = clock.NowSeconds();
    // A clock set back below probedAt ends the result's life too.
    if (probed && now >= probedAt && now < probedAt + Lifetime) return problem;
    try {
        db.CheckWritable();
        problem.clear();
    } catch (const DatabaseError& e) {
        problem = e.what();
    }
    probed = true;
    probedAt = now;
    return problem;
}

}  // namespace tarvex::server
