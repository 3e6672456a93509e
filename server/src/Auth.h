#pragma once

#include <optional>
#include <string_view>

#include "Validation.h"
#include "http/Message.h"
#include "store/Companies.h"

namespace tarvex::server {

enum class AccessOutcome { Allowed, WrongKey, UpdateRequired };

struct Access {
    AccessOutcome outcome = AccessOutcome::WrongKey;
    std::optional<Company> company;  // set when allowed
};

// Whether an app reporting this version may be served. Without a minimum
// every app may; with one, a missing or unreadable version may not.
bool VersionAllowed(std::string_view reported, const std::optional<AppVersion>& minimum);

// The hash of the request's one well-formed "X-App-Key"; none when it has
// no such key, which no store lookup could change.
std::optional<KeyHash> PresentedKey(const HttpRequest& request);

// Applies the version gate to the company the key belongs to (none: the
// key is wrong).
Access Decide(std::optional<Company> company, const HttpRequest& request, const std::optional<AppVersion>& minimum);

}  // namespace tarvex::server
