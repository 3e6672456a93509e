#pragma once

#include <array>
#include <cstdint>

namespace tarvex {

using Guid = std::array<std::uint8_t, 16>;

// Random GUIDs from the platform's cryptographic random source, so session
// identifiers cannot be guessed from one another.
class GuidSource {
public:
    virtual ~GuidSource() = default;
    virtual Guid NewGuid() = 0;
};

}  // namespace tarvex
