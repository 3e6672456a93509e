#pragma once

#include <cstdint>
#include <string>

namespace tarvex::server {

// Wall-clock time in whole seconds since the Unix epoch. Session idle limits
// and history retention outlive a restart, so they need calendar time rather
// than the app's monotonic clock; tests pass a fake to move it.
class UtcClock {
public:
    virtual ~UtcClock() = default;
    virtual std::int64_t NowSeconds() const = 0;
};

class SystemUtcClock final : public UtcClock {
public:
    std::int64_t NowSeconds() const override;
};

// "2026-11-25T08:30:00Z".
std::string FormatUtc(std::int64_t seconds);

// "2026-11-25": the day a usage count belongs to.
std::string FormatUtcDay(std::int64_t seconds);

}  // namespace tarvex::server
