/*
 * Matches requests to endpoints, decides who may make them and runs the handlers. Admit works from
 * the request head, using a fixed route table and the key cache; AdmitFromStore finishes the job
 * when the cache does not know the key. Serve then calls the handler. The Admission carries the
 * outcome from step to step: once a request is refused its route is null and the response to send
 * is filled in. Store lookups and handlers run inside Guarded, which turns exceptions into
 * refusals.
 */
#include "handlers/Routes.h"

#include <string_view>

#include "Auth.h"
#include "KeyCache.h"
#include "Metrics.h"
#include "RequestLog.h"
#include "UtcClock.h"
#include "db/Database.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"

namespace tarvex::server {

namespace {

using OpenHandler = void (*)(Services&, const HttpRequest&, HttpResponse&);
using CompanyHandler = void (*)(Services&, const HttpRequest&, HttpResponse&, const Company&);
using FormHandler = void (*)(Services&, const HttpRequest&, Form&, HttpResponse&, const Company&);

constexpr const char* SomethingWrong = "Something went wrong on the service. Please try again.";
constexpr const char* CannotStore = "The service cannot save anything right now. Please try again in a few minutes.";

}  // namespace

// Declared outside the unnamed namespace because the header forward-declares it for the pointer in
// Admission. The table fills the fields by position, so their order matters; withoutKey comes last
// with a default so that rows needing a key can leave it out.
struct Route {
    std::string_view method;
    std::string_view path;
    CompanyHandler withoutForm;  // exactly one of the three is set
    FormHandler withForm;
    bool mayBlock;
    OpenHandler withoutKey = nullptr;
};

namespace {

// Only what needs neither the store nor an engine runs on the network
// threads: a stalled store must not hold up the connections they serve.
constexpr Route Routes[] = {
    {"GET", "/healthz", nullptr, nullptr, true, HandleHealth},
    {"POST", "/api/pair", nullptr, nullptr, true, HandlePair},
    {"GET", "/api/check", HandleCheck, nullptr, false},
    {"POST", "/api/ask", nullptr, HandleAsk, true},
    {"GET", "/api/machines", HandleListMachines, nullptr, true},
    {"POST", "/api/machines", nullptr, HandleCreateMachine, true},
    {"POST", "/api/agreement", nullptr, HandleAgreement, true},
    {"POST", "/api/end", nullptr, HandleEnd, true},
};

// Method and path must both match exactly, so GET on "/api/ask" finds nothing and ends as a 404.
// The pointer leads into the constant table and stays valid for the life of the program.
const Route* FindRoute(const HttpRequest& head) {
    for (const Route& route : Routes) {
        if (route.method == head.method && route.path == head.path) return &route;
    }
    return nullptr;
}

HttpResponse Refused(int status, std::string_view text, std::string_view reason) {
    HttpResponse response;
    SendRefusal(response, status, text, reason);
    return response;
}

HttpResponse RefuseAccess(AccessOutcome outcome) {
    if (outcome == AccessOutcome::UpdateRequired) {
        return Refused(426, "Please update the app: this version is no longer supported.", Reason::UpdateRequired);
    }
    return Refused(401, "This app's key was not accepted by the service.", Reason::WrongKey);
}

// The cause goes to the log at most once a minute: a full disk fails every
// request, and the log must not be what fills it further.
HttpResponse StorageFailed(Services& services, const DatabaseError& error) {
    services.log.NoteRarely(std::string("storage unavailable: ") + error.what(), services.clock.NowSeconds());
    return Refused(503, CannotStore, Reason::StorageUnavailable);
}

// Runs work and returns its response, or a refusal if it throws. A storage fault becomes a 503 the
// client can retry; other failures become a general 500 whose details go only to the log. A
// handler's half-filled response is lost with the exception, so none of it reaches the client.
template <typename Work>
HttpResponse Guarded(Services& services, Work&& work) {
    try {
        return work();
    } catch (const DatabaseError& e) {
        // Counted before the split below, so the metric also includes store errors that are
        // answered with 500.
        services.metrics.StoreError(StoreErrorKind(e));
        if (e.IsStorageFault()) return StorageFailed(services, e);
        services.log.Note(std::string("request failed: ") + e.what(), Priority::Error);
    } catch (const std::exception& e) {
        services.log.Note(std::string("request failed: ") + e.what(), Priority::Error);
    } catch (...) {
        services.log.Note("request failed: unknown", Priority::Error);
    }
    return Refused(500, SomethingWrong, Reason::ServerError);
}

}  // namespace

// The label leaves out the method: GET and POST on "/api/machines" count together.
std::string_view RouteLabel(const HttpRequest& head) {
    const Route* route = FindRoute(head);
    return route ? route->path : "other";
}

// These three test route first because a refusal clears it; they then answer false instead of
// following a null pointer.
bool Admission::WithoutKey() const { return route && route->withoutKey; }

bool Admission::TakesForm() const { return route && route->withForm; }

bool Admission::MayBlock() const { return route && route->mayBlock; }

namespace {

// Turns a looked-up company, or none, into the final verdict. Cached and freshly read companies
// both pass through here, so the minimum app version in force now applies to a cached key too.
void Settle(const Services& services, Admission& admission, std::optional<Company> company, const HttpRequest& head) {
    Access access = Decide(std::move(company), head, services.runtime->Now()->minAppVersion);
    if (!access.company) {
        // Clearing the route is what marks the request as refused: Admitted and NeedsStore both
        // turn false.
        admission.route = nullptr;
        admission.refusal = RefuseAccess(access.outcome);
        return;
    }
    admission.company = std::move(access.company);
}

}  // namespace

Admission Admit(Services& services, KeyCache& keys, const HttpRequest& head) {
    Admission admission;
    admission.route = FindRoute(head);
    if (!admission.route) {
        admission.refusal = FrontRefusal(services, 404);
        return admission;
    }
    // Returns before the key is looked at, so a wrong key sent to an open endpoint does not get it
    // refused.
    if (admission.WithoutKey()) return admission;
    std::optional<KeyHash> key = PresentedKey(head);
    if (!key) {
        // Without a usable key there is nothing to ask the store, so the refusal is settled here.
        Settle(services, admission, std::nullopt, head);
        return admission;
    }
    if (auto company = keys.Find(*key, KeyCache::Clock::now())) {
        Settle(services, admission, std::move(company), head);
        return admission;
    }
    // Neither admitted nor refused yet: the route is set, the company and the refusal are still
    // empty. AdmitFromStore must run before Serve.
    admission.unconfirmed = key;
    return admission;
}

// Call only while NeedsStore holds, since the key is read without a check. Afterwards either the
// company is set or the route is null, so NeedsStore is false even though unconfirmed keeps its
// value.
void AdmitFromStore(Services& services, KeyCache& keys, Admission& admission, const HttpRequest& head) {
    const KeyHash& key = *admission.unconfirmed;
    // The outer optional stays empty when the read threw; the inner one is empty when the store
    // answered that no company has this key. The first must become a storage or server error, not
    // a wrong key.
    std::optional<std::optional<Company>> found;
    HttpResponse failed = Guarded(services, [&] {
        found = services.db.Read([&](Connection& c) { return FindCompanyByKey(c, key); });
        return HttpResponse{};
    });
    if (!found) {
        admission.route = nullptr;
        admission.refusal = std::move(failed);
        return;
    }
    // Only keys with a company are remembered, so an unknown key goes to the store on each
    // request. This has to come before the move below, which empties the company.
    if (*found) keys.Remember(key, **found, KeyCache::Clock::now());
    Settle(services, admission, std::move(*found), head);
}

// The company is dereferenced only for routes that need a key, where Admitted has already made
// sure it is set. The form is handed on only to handlers that take one.
HttpResponse Serve(Services& services, const Admission& admission, const HttpRequest& head, Form& form) {
    if (!admission.Admitted()) return admission.refusal;
    const Route& route = *admission.route;
    return Guarded(services, [&] {
        HttpResponse response;
        if (route.withoutKey) {
            route.withoutKey(services, head, response);
        } else if (route.withForm) {
            route.withForm(services, head, form, response, *admission.company);
        } else {
            route.withoutForm(services, head, response, *admission.company);
        }
        return response;
    });
}

HttpResponse FrontRefusal(const Services& services, int status) {
    switch (status) {
        case 404:
            return Refused(404, "There is no such endpoint.", Reason::NotFound);
        case 413: {
            // Whole megabytes, rounded down: a limit of 2621440 bytes (2.5 MB) is shown as 2.
            auto megabytes = std::to_string(services.options.maxBodyBytes / (1024 * 1024));
            return Refused(413, "The request is too large (at most " + megabytes + " MB).", Reason::TooLarge);
        }
        case 431:
            return Refused(431, "The request headers are too large.", Reason::BadRequest);
        case 500:
            return Refused(500, SomethingWrong, Reason::ServerError);
        case 429: {
            HttpResponse held =
                Refused(429, "Too many unknown app keys came from this address. Please try again in a minute.",
                        Reason::WrongKey);
            held.headers.Add("Retry-After", "60");
            return held;
        }
        case 503: {
            // The client did nothing wrong: what it asked for is taken by
            // others for now, so it may try again shortly.
            HttpResponse busy = Refused(503, "The service is busy. Please try again in a moment.", Reason::Busy);
            busy.headers.Add("Retry-After", "5");
            return busy;
        }
        // Keeps the caller's status, so a 400 for a malformed request lands here.
        default:
            return Refused(status, "The request could not be read.", Reason::BadRequest);
    }
}

}  // namespace tarvex::server
