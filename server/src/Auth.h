#pragma once

#include <optional>
#include <string_view>

#include "Validation.h"
#include "http/Message.h"
#include "store/Companies.h"

namespace tarvex::server {

class Store;

enum class AccessOutcome { Allowed, WrongKey, UpdateRequired };

struct Access {
    AccessOutcome outcome = AccessOutcome::WrongKey;
    std::optional<Company> company;  // set when allowed
};

// Whether an app reporting this version may be served. Without a minimum
// every app may; with one, a missing or unreadable version may not.
bool VersionAllowed(std::string_view reported, const std::optional<AppVersion>& minimum);

// Maps "X-App-Key" to its company, then applies the version gate.
Access CheckAccess(Store& db, const HttpRequest& request, const std::optional<AppVersion>& minimum);

}  // namespace tarvex::server
