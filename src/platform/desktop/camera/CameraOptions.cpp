/*
 * Turns the camera options into a source, probing a device or reading a picture on the way. When
 * no source is named, a failure ends in a machine without a camera and not in an error; a named
 * device or picture that cannot be used gives back the reason.
 */
#include "platform/desktop/camera/CameraOptions.h"

#include "platform/desktop/camera/ImageFile.h"
#include "platform/desktop/camera/ImageFileCamera.h"
#include "platform/desktop/camera/V4l2Camera.h"

namespace tarvex {

std::optional<int> ParseCameraRotation(std::string_view text) {
    // Whole strings are compared, so "090", "+90" and " 90" are all refused.
    for (int angle : {0, 90, 180, 270})
        if (text == std::to_string(angle)) return angle;
    return std::nullopt;
}

std::variant<std::unique_ptr<CameraSource>, std::string> OpenCameraSource(const CameraOptions& options) {
    if (options.source.empty()) {
        const auto devices = V4l2CaptureDevices();
        if (devices.empty()) return std::make_unique<NoCamera>();
        // Only the first device is tried, and the reason it fails is dropped.
        auto opened = V4l2Camera::Open(devices.front(), options.rotation);
        if (auto* camera = std::get_if<std::unique_ptr<V4l2Camera>>(&opened)) return std::move(*camera);
        return std::make_unique<NoCamera>();
    }
    if (options.source.starts_with("/dev/")) {
        auto opened = V4l2Camera::Open(options.source, options.rotation);
        if (auto* camera = std::get_if<std::unique_ptr<V4l2Camera>>(&opened)) return std::move(*camera);
        return std::get<std::string>(opened);
    }
    auto read = ReadImageFile(options.source);
    if (auto* problem = std::get_if<std::string>(&read)) return *problem;
    std::shared_ptr<const Image> picture = std::move(std::get<ImagePtr>(read));
    return std::make_unique<ImageFileCamera>(options.source, std::move(picture), options.rotation);
}

}  // namespace tarvex
