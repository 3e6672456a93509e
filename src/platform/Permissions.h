#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Runtime permissions by their Android names. The outcome of a request is not
// reported back: callers test the permission again when they next need it.
class Permissions {
public:
    virtual ~Permissions() = default;
    virtual bool HasPermission(std::string_view name) = 0;
    // Raises one request for all the names, as a single prompt where the platform can.
    virtual void RequestPermissions(const std::vector<std::string>& names) = 0;
};

inline constexpr std::string_view CameraPermission = "android.permission.CAMERA";
inline constexpr std::string_view RecordAudioPermission = "android.permission.RECORD_AUDIO";

}  // namespace tarvex
