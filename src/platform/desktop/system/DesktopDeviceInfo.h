#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DeviceInfo.h"

namespace tarvex {

class DiagnosticLog;

// The device identifier is a one-way hash of the machine id, so the raw id
// never leaves the machine; TARVEX_DEVICE_ID, when set, is used instead.
class DesktopDeviceInfo final : public DeviceInfo {
public:
    explicit DesktopDeviceInfo(DiagnosticLog& log, std::vector<std::filesystem::path> idFiles = {
                                                       "/etc/machine-id", "/var/lib/dbus/machine-id"});

    std::string UniqueId() const override { return id; }
    std::string AppVersion() const override;

    // Lowercase hex SHA-256 of the id under this app's own prefix, so the value
    // differs from what other programs derive from the same machine id.
    static std::string HashId(std::string_view rawId);

private:
    static std::string FromEnvironment(DiagnosticLog& log);
    static std::string FromFiles(const std::vector<std::filesystem::path>& files);

    std::string id;
};

}  // namespace tarvex
