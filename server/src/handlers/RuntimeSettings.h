#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"

namespace tarvex::server {

// The settings a reload may change while requests run: read per request,
// from any thread.
class RuntimeSettings {
public:
    std::optional<AppVersion> MinAppVersion() const;
    std::int64_t HistoryQuotaBytes() const;

    // Takes these settings from options; returns the variables whose
    // values changed.
    std::vector<std::string> Apply(const ServerOptions& options);

    // The variables Apply takes: a change to any other needs a restart.
    static const std::vector<std::string>& Variables();

private:
    mutable std::mutex mutex;
    bool applied = false;
    std::optional<AppVersion> minAppVersion;
    std::int64_t historyQuotaBytes = ServerOptions{}.historyQuotaBytes;
};

}  // namespace tarvex::server
