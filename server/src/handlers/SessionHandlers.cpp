/*
 * Handles two form posts of an already identified company: recording that a device accepted a
 * version of the terms, and ending a session. Each handler checks its input and answers 400 at the
 * first fault, before the store is touched. Store errors are not caught here but pass to the
 * caller.
 */
#include "Form.h"
#include "Text.h"
#include "UtcClock.h"
#include "Validation.h"
#include "db/Database.h"
#include "handlers/AskInput.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"
#include "store/Companies.h"
#include "store/DeviceRecords.h"
#include "store/Sessions.h"

namespace tarvex::server {

namespace {

// Counted in code points after trimming, not in bytes: 100 two-byte letters take 200 bytes and
// still fit.
constexpr std::size_t MaxTermsVersion = 100;

}  // namespace

void HandleAgreement(Services& services, const HttpRequest& request, Form& form, HttpResponse& response,
                     const Company& company) {
    const std::string* raw = form.Field("version");
    // UTF-8 is checked first, so trimming and counting below work on well-formed text; a version
    // of blanks alone counts as missing.
    if (!raw || !IsValidUtf8(*raw) || TrimText(*raw).empty()) {
        return SendRefusal(response, 400, "The terms version is missing.", Reason::NoVersion);
    }
    std::string version = TrimText(*raw);
    if (CountCodePoints(version) > MaxTermsVersion || HasControlCharacters(version)) {
        return SendRefusal(response, 400, "The terms version is not valid.", Reason::BadVersion);
    }
    auto device = ReadDeviceId(request);
    if (!device || device->empty()) {
        return SendRefusal(response, 400, "The device identity is missing or not valid.", Reason::BadDevice);
    }
    std::int64_t now = services.clock.NowSeconds();
    services.db.With([&](Connection& db) { RecordAgreement(db, company.id, *device, version, now); });
    SendJson(response, 200, {{"accepted", true}});
}

void HandleEnd(Services& services, const HttpRequest&, Form& form, HttpResponse& response, const Company& company) {
    const std::string* session = form.Field("sessionId");
    if (!session || !IsSessionId(*session)) {
        return SendRefusal(response, 400, "The session identifier must be 32 lowercase hexadecimal digits.",
                           Reason::BadSession);
    }
    // The company's id goes along with the session's, and a false result is still a 200, with
    // "ended" false, not an error.
    bool ended = services.db.With([&](Connection& db) { return EndSession(db, company.id, *session); });
    // The session's texts, and its image's key, must not linger in the
    // write-ahead log either.
    if (ended) services.db.TruncateLog();
    SendJson(response, 200, {{"ended", ended}});
}

}  // namespace tarvex::server
