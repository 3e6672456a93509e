#pragma once

#include <optional>

#include "Form.h"
#include "handlers/Services.h"
#include "http/Message.h"
#include "store/Companies.h"

namespace tarvex::server {

class KeyCache;
struct Route;

// What the service makes of a request from its head alone, before a byte of
// its body is read: the endpoint and the company of its app key, or the
// refusal to send instead.
struct Admission {
    const Route* route = nullptr;  // set while the request may go on
    std::optional<Company> company;
    HttpResponse refusal;
    // A well-formed key not confirmed lately: the store has to say whose.
    std::optional<KeyHash> unconfirmed;

    bool Admitted() const { return route && (company || WithoutKey()); }
    // The endpoint is open to anyone (the health check).
    bool WithoutKey() const;
    bool NeedsStore() const { return route && !company && unconfirmed; }
    // The endpoint reads a form from the body.
    bool TakesForm() const;
    // The endpoint uses the store or asks an engine, so it may take a
    // while: it runs off the network threads.
    bool MayBlock() const;
};

// Finds the endpoint and maps the app key to its company through the
// cache, never the store: what is left for it is NeedsStore. Never throws.
Admission Admit(Services& services, KeyCache& keys, const HttpRequest& head);
// Settles an admission that NeedsStore: asks the store whose key it is
// (and remembers the answer). Never throws.
void AdmitFromStore(Services& services, KeyCache& keys, Admission& admission, const HttpRequest& head);

// Runs an admitted request. Never throws: a failure becomes a refusal, and a
// store that cannot write becomes 503 "storage_unavailable".
HttpResponse Serve(Services& services, const Admission& admission, const HttpRequest& head, Form& form);

// The label a request counts under in the metrics: its endpoint's path, or
// "other", so no client can make up new labels.
std::string_view RouteLabel(const HttpRequest& head);

// The refusal for an answer the front end gives itself: 400 (a malformed
// request), 404, 413, 429 (too many unknown keys from one address), 431, 500,
// or 503 with Retry-After (the service is busy).
HttpResponse FrontRefusal(const Services& services, int status);

}  // namespace tarvex::server
