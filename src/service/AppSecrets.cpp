/*
 * Gathers the server URL and app key from layered sources and judges whether they are usable.
 * LoadAppSecrets starts from the build's values and lets the environment, then the explicit
 * arguments, replace them; it does not validate, but only notes a key file that could not be used.
 * Problem does the checking afterwards: that note first, then the form of the URL, then the key.
 */
#include "service/AppSecrets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/BoundedFile.h"
#include "platform/LoopbackHost.h"

#ifndef TARVEX_BUILD_SERVER_URL
#error "TARVEX_BUILD_SERVER_URL must come from the build settings"
#endif
#ifndef TARVEX_BUILD_APP_KEY
#error "TARVEX_BUILD_APP_KEY must come from the build settings"
#endif
#ifndef TARVEX_BUILD_VERSION
#error "TARVEX_BUILD_VERSION must come from the build settings"
#endif

namespace tarvex {
namespace {

constexpr std::string_view Blanks = " \t\r\n\v\f";

std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(Blanks) - first + 1));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsHostChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

bool AllOf(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

bool IsPort(std::string_view s) {
    // Five digits at most keep stoi within int range: 99999 converts and is then refused by the
    // range test, while a longer string never reaches the conversion.
    if (s.empty() || s.size() > 5 || !AllOf(s, IsDigit)) return false;
    const int port = std::stoi(std::string(s));
    return port >= 1 && port <= 65535;
}

// A DNS name or dotted IPv4 address: labels of letters, digits and hyphens.
bool IsRegName(std::string_view s) {
    return !s.empty() && AllOf(s, IsHostChar) && s.front() != '.' && s.back() != '.' &&
           s.find("..") == std::string_view::npos;
}

bool IsIpv6Literal(std::string_view s) {
    // The shortest literal accepted is [::], four characters with its brackets.
    if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
    const auto inner = s.substr(1, s.size() - 2);
    // Checks the characters and asks for at least one colon; it does not parse the address, so the
    // grouping of the digits is not verified.
    return AllOf(inner,
                 [](char c) {
                     return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
                 }) &&
           inner.find(':') != std::string_view::npos;
}

std::optional<std::string> UrlProblem(const std::string& url) {
    if (url.empty()) return "The server URL is not set (TARVEX_SERVER_URL).";
    std::string_view rest(url);
    bool secure = true;
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        secure = false;
    } else {
        return "The server URL must start with https://.";
    }
    // Runs before the host and port are split, so what follows deals only with a host and an
    // optional port. Even a lone trailing slash is refused here.
    if (rest.find_first_of("/?#@\\") != std::string_view::npos)
        return "The server URL must be an origin: scheme and host with an optional port, without credentials, "
               "path or trailing slash.";
    std::string_view host = rest;
    // A colon starts a port only if no bracket closes after it. In [::1] the last colon is inside
    // the brackets, so the whole text is the host; in [::1]:8080 it comes after them and 8080 is
    // the port. A colon with nothing behind it fails as an invalid port.
    if (const auto colon = rest.rfind(':');
        colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        if (!IsPort(rest.substr(colon + 1))) return "The server URL has an invalid port.";
        host = rest.substr(0, colon);
    }
    if (!IsRegName(host) && !IsIpv6Literal(host)) return "The server URL has an invalid host.";
    // Comes last, so the loopback test sees only a host that passed the form checks, with any IPv6
    // brackets still on it.
    if (!secure && !IsLoopbackHost(host)) return "The server URL must use https:// (http:// only for a loopback host).";
    return std::nullopt;
}

std::optional<std::string> KeyProblem(const std::string& key) {
    if (key.empty()) return "The app key is not set (TARVEX_APP_KEY or a key file).";
    if (key.size() != 64 || !AllOf(key, IsLowerHex))
        return "The app key must be exactly 64 lowercase hexadecimal digits.";
    return std::nullopt;
}

void Override(std::string& setting, const std::optional<std::string>& value) {
    // An empty value counts as not given: a variable that is set but empty leaves the earlier
    // setting in force.
    if (value && !value->empty()) setting = *value;
}

}  // namespace

std::optional<std::string> AppSecrets::Problem() const {
    // Must come first: a failed key file leaves AppKey empty, and KeyProblem would report that as
    // a key that was never set.
    if (loadProblem) return loadProblem;
    if (auto p = UrlProblem(ServerUrl)) return p;
    return KeyProblem(AppKey);
}

AppSecrets LoadAppSecrets(const SecretSources& overrides, const EnvLookup& env) {
    AppSecrets s{TARVEX_BUILD_SERVER_URL, TARVEX_BUILD_APP_KEY, {}};
    Override(s.ServerUrl, env("TARVEX_SERVER_URL"));
    Override(s.AppKey, env("TARVEX_APP_KEY"));
    // Applied after the environment, so the explicit argument wins when both are given.
    Override(s.ServerUrl, overrides.serverUrl);
    if (!overrides.appKeyFile.empty()) {
        const BoundedText read = ReadBoundedFile(overrides.appKeyFile, AppKeyFileLimit);
        if (read.problem == BoundedText::Problem::TooLarge) {
            // Drops the key from the build or the environment, so a failed key file does not fall
            // back to a different key unnoticed.
            s.AppKey.clear();
            s.loadProblem = "The app key file " + overrides.appKeyFile + " is larger than " +
                            SizeText(AppKeyFileLimit) + "; it should hold the key alone.";
        } else if (read.problem || read.text.empty()) {
            s.AppKey.clear();
            s.loadProblem = "Cannot read the app key file " + overrides.appKeyFile + ".";
        } else {
            // Without a line break find gives npos and substr takes the whole text. Trim also
            // removes the \r of a Windows line ending. A blank first line gives an empty key,
            // which Problem reports as not set.
            s.AppKey = Trim(read.text.substr(0, read.text.find('\n')));
        }
    }
    return s;
}

AppSecrets LoadAppSecrets(const SecretSources& overrides) {
    return LoadAppSecrets(overrides, [](const std::string& name) -> std::optional<std::string> {
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

std::string BuildVersion() { return TARVEX_BUILD_VERSION; }

}  // namespace tarvex
