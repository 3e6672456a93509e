#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tarvex {

// The two settings that tie a build to its service. Never literals in the
// source: they come from the build settings, overridden at run time.
struct AppSecrets {
    std::string ServerUrl;  // an https origin without a trailing slash
    std::string AppKey;     // 64 lowercase hex digits; never written to a log
    // Set when an override could not be read, so the cause is not mistaken
    // for a wrong key.
    std::optional<std::string> loadProblem;

    // Why the settings cannot be used, or nothing when they are fine. Plain
    // http is accepted only for loopback hosts. The text never holds the key
    // or the URL (which could carry credentials).
    std::optional<std::string> Problem() const;
};

// Settings in force: the build's values, overridden by TARVEX_SERVER_URL and
// TARVEX_APP_KEY, then by the explicit arguments when they are not empty
// (a key file's first line, trimmed, is the key).
// A key file holds one key of 64 characters; anything near this size is not one.
inline constexpr std::size_t AppKeyFileLimit = 4 * 1024;

struct SecretSources {
    std::string serverUrl;
    std::string appKeyFile;
};

// Looks up one environment variable; no value when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

AppSecrets LoadAppSecrets(const SecretSources& overrides);  // reads the process environment
AppSecrets LoadAppSecrets(const SecretSources& overrides, const EnvLookup& env);

// The version of this build, as the build settings name it.
std::string BuildVersion();

}  // namespace tarvex
