/*
 * Admits a request in two steps, a hash from the key header and then a version check on the
 * company that hash led to, with the store lookup left to the caller between them.
 */
#include "Auth.h"

#include "Keys.h"

namespace tarvex::server {

bool VersionAllowed(std::string_view reported, const std::optional<AppVersion>& minimum) {
    if (!minimum) return true;
    auto version = ParseAppVersion(reported);
    return version && *version >= *minimum;
}

std::optional<KeyHash> PresentedKey(const HttpRequest& request) {
    std::string key = request.headers.Get("X-App-Key");
    if (!IsAppKeyText(key) || request.headers.Count("X-App-Key") != 1) return std::nullopt;
    return HashAppKey(key);
}

Access Decide(std::optional<Company> company, const HttpRequest& request, const std::optional<AppVersion>& minimum) {
    Access access;
    access.company = std::move(company);
    // Access starts out as WrongKey, so returning it untouched is the answer here, whatever
    // version the app reports.
    if (!access.company) return access;
    if (!VersionAllowed(request.headers.Get("X-App-Version"), minimum)) {
        // An Access holds a company only when allowed.
        access.company.reset();
        access.outcome = AccessOutcome::UpdateRequired;
        return access;
    }
    access.outcome = AccessOutcome::Allowed;
    return access;
}

}  // namespace tarvex::server
