#include "Auth.h"

#include "Keys.h"
#include "db/Database.h"

namespace tarvex::server {

bool VersionAllowed(std::string_view reported, const std::optional<AppVersion>& minimum) {
    if (!minimum) return true;
    auto version = ParseAppVersion(reported);
    return version && *version >= *minimum;
}

Access CheckAccess(Store& db, const HttpRequest& request, const std::optional<AppVersion>& minimum) {
    Access access;
    std::string key = request.headers.Get("X-App-Key");
    if (!IsAppKeyText(key) || request.headers.Count("X-App-Key") != 1) return access;
    KeyHash hash = HashAppKey(key);
    access.company = db.Read([&](Connection& c) { return FindCompanyByKey(c, hash); });
    if (!access.company) return access;
    if (!VersionAllowed(request.headers.Get("X-App-Version"), minimum)) {
        access.company.reset();
        access.outcome = AccessOutcome::UpdateRequired;
        return access;
    }
    access.outcome = AccessOutcome::Allowed;
    return access;
}

}  // namespace tarvex::server
