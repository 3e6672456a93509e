#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Camera.h"

namespace tarvex {

// Where the desktop's camera frames come from.
struct CameraOptions {
    // Empty: the first capture device, or none when the machine has none.
    // A /dev/videoN path: that device. Anything else: a JPEG or PNG file
    // shown as every frame.
    std::string source;
    int rotation = 0;  // the angle the source reports: 0, 90, 180 or 270
};

// 0, 90, 180 or 270 written in decimal; none for anything else.
std::optional<int> ParseCameraRotation(std::string_view text);

// The camera the options name, or one sentence saying why it cannot be used.
std::variant<std::unique_ptr<CameraSource>, std::string> OpenCameraSource(const CameraOptions& options);

}  // namespace tarvex
