#include "DiskSpace.h"
#include "Metrics.h"
#include "RequestLog.h"
#include "UtcClock.h"
#include "db/Store.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"

namespace tarvex::server {

// Asked every second or so by balancers and monitors: one trivial read,
// which needs the store's connection (a PostgreSQL server out of reach
// fails it) and nothing else.
void HandleHealth(Services& services, const HttpRequest&, HttpResponse& response) {
    try {
        services.db.Read([](Connection& c) { c.Prepare("SELECT 1").Run(); });
        // New photos are refused meanwhile: the operator must hear of it.
        if (auto low = DiskBelowFloor(services.options)) {
            return SendRefusal(response, 503, "The service's disk is nearly full: " + *low + ".",
                               Reason::StorageUnavailable);
        }
        SendJson(response, 200, {{"status", "ok"}});
    } catch (const DatabaseError& e) {
        services.metrics.StoreError();
        services.log.NoteRarely(std::string("health check: the store cannot be reached: ") + e.what(),
                                services.clock.NowSeconds());
        SendRefusal(response, 503, "The service cannot reach its store.", Reason::StorageUnavailable);
    }
}

}  // namespace tarvex::server
