#include "handlers/RuntimeSettings.h"

namespace tarvex::server {

namespace {

struct RuntimeField {
    const char* variable;
    // Copies the setting; true when its value changed.
    bool (*take)(ServerOptions& to, const ServerOptions& from);
};

template <auto Member>
bool Take(ServerOptions& to, const ServerOptions& from) {
    if (to.*Member == from.*Member) return false;
    to.*Member = from.*Member;
    return true;
}

// Each is read afresh by every request or connection, and none sizes
// anything made at the start: the body budgets and the spool, which the
// largest body must fit, the threads, the store and the engine stay as
// they started.
constexpr RuntimeField Fields[] = {
    {"TARVEX_SERVER_MIN_APP_VERSION", Take<&ServerOptions::minAppVersion>},
    {"TARVEX_SERVER_HISTORY_QUOTA", Take<&ServerOptions::historyQuotaBytes>},
    {"TARVEX_SERVER_MAX_TEXT", Take<&ServerOptions::maxTextChars>},
    {"TARVEX_SERVER_MIN_UPLOAD_RATE", Take<&ServerOptions::minUploadBytesPerSecond>},
    {"TARVEX_SERVER_UPLOAD_WINDOW", Take<&ServerOptions::uploadWindowSeconds>},
    {"TARVEX_SERVER_HEAD_TIMEOUT", Take<&ServerOptions::headTimeoutSeconds>},
    {"TARVEX_SERVER_IDLE_TIMEOUT", Take<&ServerOptions::idleTimeoutSeconds>},
    {"TARVEX_SERVER_BODY_WAIT", Take<&ServerOptions::bodyWaitSeconds>},
    {"TARVEX_SERVER_ADDRESS_HEADS", Take<&ServerOptions::addressHeadConnections>},
    {"TARVEX_SERVER_UNSAVED_IMAGES", Take<&ServerOptions::unsavedImageBytes>},
    {"TARVEX_SERVER_MIN_FREE_DISK", Take<&ServerOptions::minFreeDiskBytes>},
};

}  // namespace

std::shared_ptr<const ServerOptions> RuntimeSettings::Now() const {
    std::lock_guard lock(mutex);
    return current;
}

std::vector<std::string> RuntimeSettings::Apply(const ServerOptions& options) {
    std::lock_guard lock(mutex);
    std::vector<std::string> changed;
    if (!applied) {
        current = std::make_shared<const ServerOptions>(options);
        applied = true;
        return changed;
    }
    auto next = std::make_shared<ServerOptions>(*current);
    for (const RuntimeField& field : Fields) {
        if (field.take(*next, options)) changed.emplace_back(field.variable);
    }
    current = std::move(next);
    return changed;
}

const std::vector<std::string>& RuntimeSettings::Variables() {
    static const std::vector<std::string> variables = [] {
        std::vector<std::string> names;
        for (const RuntimeField& field : Fields) names.emplace_back(field.variable);
        return names;
    }();
    return variables;
}

}  // namespace tarvex::server
