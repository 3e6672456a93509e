#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/Camera.h"

namespace tarvex {

// The capture devices of this machine (/dev/video0 ... that can capture), in order.
std::vector<std::string> V4l2CaptureDevices();

// A V4L2 camera through libv4l2, so whatever pixel format the camera offers
// arrives as RGB. A worker thread reads frames into a back buffer and swaps
// it with the front one under a lock, so the main thread only ever copies a
// whole frame. A camera that goes away stops delivering and reports no size.
class V4l2Camera final : public CameraSource {
public:
    // Opens the device to check that it can capture; the reason when not.
    static std::variant<std::unique_ptr<V4l2Camera>, std::string> Open(const std::string& path, int rotation);

    std::vector<CameraDevice> Devices() override { return {{path, false}}; }
    std::unique_ptr<CameraTexture> Create(const std::string& device, int width, int height,
                                          int framesPerSecond) override;

private:
    V4l2Camera(std::string path, int rotation) : path(std::move(path)), rotation(rotation) {}

    std::string path;
    int rotation;
};

}  // namespace tarvex
