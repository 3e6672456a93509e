/*
 * Reads the system clock in whole seconds and renders such counts as UTC text through one shared
 * strftime helper.
 */
#include "UtcClock.h"

#include <chrono>
#include <ctime>

namespace tarvex::server {

namespace {

std::string Format(std::int64_t seconds, const char* pattern) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Fills the caller's struct rather than gmtime's static one, so concurrent calls do not
    // disturb each other.
    gmtime_r(&t, &parts);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, n);
}

}  // namespace

std::int64_t SystemUtcClock::NowSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string FormatUtc(std::int64_t seconds) { return Format(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::string FormatUtcDay(std::int64_t seconds) { return Format(seconds, "%Y-%m-%d"); }

}  // namespace tarvex::server
