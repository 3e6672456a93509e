#pragma once

#include <optional>
#include <string>

namespace tarvex {

// The two settings that tie a build to its service. Never literals in the
// source: they come from the build settings, overridden at run time.
struct AppSecrets {
    std::string ServerUrl;  // an https origin without a trailing slash
    std::string AppKey;     // 64 lowercase hex digits; never written to a log

    // Why the settings cannot be used, or nothing when they are fine. Plain
    // http is accepted only for loopback hosts.
    std::optional<std::string> Problem() const;
};

// Settings in force: the build's values, overridden by TARVEX_SERVER_URL and
// TARVEX_APP_KEY, then by the explicit arguments when they are not empty
// (a key file's first line is the key).
struct SecretSources {
    std::string serverUrl;
    std::string appKeyFile;
};
AppSecrets LoadAppSecrets(const SecretSources& overrides);

}  // namespace tarvex
