#pragma once

#include <cstdint>

#include "platform/GuidSource.h"

namespace tarvex {

// Hands out abcdef00..01, abcdef00..02, ... so every identifier in a test is distinct and predictable.
class FakeGuidSource final : public GuidSource {
public:
    Guid NewGuid() override {
        Guid guid{0xab, 0xcd, 0xef};
        ++issued;
        for (int i = 0; i < 8; ++i) guid[15 - i] = static_cast<std::uint8_t>(issued >> (8 * i));
        return guid;
    }

    std::uint64_t issued = 0;
};

}  // namespace tarvex
