#include "handlers/RuntimeSettings.h"

namespace tarvex::server {

std::optional<AppVersion> RuntimeSettings::MinAppVersion() const {
    std::lock_guard lock(mutex);
    return minAppVersion;
}

std::int64_t RuntimeSettings::HistoryQuotaBytes() const {
    std::lock_guard lock(mutex);
    return historyQuotaBytes;
}

std::vector<std::string> RuntimeSettings::Apply(const ServerOptions& options) {
    std::lock_guard lock(mutex);
    std::vector<std::string> changed;
    if (applied && minAppVersion != options.minAppVersion) changed.push_back("TARVEX_SERVER_MIN_APP_VERSION");
    if (applied && historyQuotaBytes != options.historyQuotaBytes) changed.push_back("TARVEX_SERVER_HISTORY_QUOTA");
    minAppVersion = options.minAppVersion;
    historyQuotaBytes = options.historyQuotaBytes;
    applied = true;
    return changed;
}

const std::vector<std::string>& RuntimeSettings::Variables() {
    static const std::vector<std::string> variables = {"TARVEX_SERVER_MIN_APP_VERSION", "TARVEX_SERVER_HISTORY_QUOTA"};
    return variables;
}

}  // namespace tarvex::server
