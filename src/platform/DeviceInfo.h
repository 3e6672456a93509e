#pragma once

#include <string>

namespace tarvex {

class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    // A stable identifier of this device; never the raw hardware id.
    virtual std::string UniqueId() const = 0;
    virtual std::string AppVersion() const = 0;
};

}  // namespace tarvex
