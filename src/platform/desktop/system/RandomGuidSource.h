#pragma once

#include "platform/GuidSource.h"

namespace tarvex {

// Version-4 GUIDs from the kernel's random source (getrandom), with
// std::random_device as the fallback where the call is not available.
class RandomGuidSource final : public GuidSource {
public:
    Guid NewGuid() override;
};

}  // namespace tarvex
