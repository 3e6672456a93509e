// POST /api/pair: a browser opened a pairing link and trades its one-time
// token (the X-Pairing-Token header) for a key of its own, which only it
// ever sees; the service keeps the key's hash. No app key is needed: the
// browser has none yet.

#include <string>

#include "Keys.h"
#include "UtcClock.h"
#include "db/Store.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"
#include "store/Pairing.h"

namespace tarvex::server {
namespace {

bool IsToken(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

void HandlePair(Services& services, const HttpRequest& request, HttpResponse& response) {
    const std::string token = request.headers.Get("X-Pairing-Token");
    if (!IsToken(token)) {
        SendRefusal(response, 400, "This pairing link is not complete. Open the whole link again.",
                    Reason::PairingUnknown);
        return;
    }
    const std::string key = NewAppKey();
    const std::int64_t now = services.clock.NowSeconds();
    const PairingOutcome outcome = services.db.InTransaction(
        [&](Connection& c) { return UsePairingLink(c, HashAppKey(token), HashAppKey(key), now); });
    switch (outcome) {
        case PairingOutcome::Paired:
            SendJson(response, 200, {{"appKey", key}});
            return;
        case PairingOutcome::Used:
            SendRefusal(response, 410, "This pairing link was used already. Ask for a new one.", Reason::PairingUsed);
            return;
        case PairingOutcome::Expired:
            SendRefusal(response, 410, "This pairing link has expired. Ask for a new one.", Reason::PairingExpired);
            return;
        case PairingOutcome::Unknown:
            SendRefusal(response, 404, "This pairing link is not known to the service. Ask for a new one.",
                        Reason::PairingUnknown);
            return;
    }
}

}  // namespace tarvex::server
