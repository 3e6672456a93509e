/*
 * Reports a fixed device id and version, which a test can change through the public fields.
 */
#pragma once

#include <string>

#include "platform/DeviceInfo.h"

namespace tarvex {

class FakeDeviceInfo final : public DeviceInfo {
public:
    std::string UniqueId() const override { return id; }
    std::string AppVersion() const override { return version; }

    std::string id = "device-1";
    std::string version = "1.2.3";
};

}  // namespace tarvex
