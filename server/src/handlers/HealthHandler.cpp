#include "DiskSpace.h"
#include "Metrics.h"
#include "RequestLog.h"
#include "UtcClock.h"
#include "db/Store.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"

namespace tarvex::server {

// Asked every second or so by balancers and monitors. A service whose
// store reads but no longer writes (a full disk, a read-only or unwritable
// file or image folder) fails every question, so healthy means the store
// took a write lately: the probe commits and makes a file, at most every
// couple of seconds.
void HandleHealth(Services& services, const HttpRequest&, HttpResponse& response) {
    std::string problem = services.writeProbe->Problem(services.db, services.clock);
    if (problem.empty()) {
        // New photos are refused meanwhile: the operator must hear of it.
        if (auto low = DiskBelowFloor(*services.runtime->Now())) {
            return SendRefusal(response, 503, "The service's disk is nearly full: " + *low + ".",
                               Reason::StorageUnavailable);
        }
        return SendJson(response, 200, {{"status", "ok"}});
    }
    services.log.NoteRarely("health check: the store does not take writes: " + problem, services.clock.NowSeconds());
    SendRefusal(response, 503, "The service cannot write its store: " + problem, Reason::StorageUnavailable);
}

}  // namespace tarvex::server
