#pragma once

#include <memory>
#include <string>

#include "platform/Camera.h"

namespace tarvex {

// A camera that shows one picture as every frame: for demonstrations and
// tests on machines without a camera. The picture is read when the source is
// made, so a bad file is found at start-up.
class ImageFileCamera final : public CameraSource {
public:
    // The picture is shared with every camera made from this source.
    ImageFileCamera(std::string name, std::shared_ptr<const Image> picture, int rotation);

    std::vector<CameraDevice> Devices() override;
    std::unique_ptr<CameraTexture> Create(const std::string& device, int width, int height,
                                          int framesPerSecond) override;

private:
    std::string name;
    std::shared_ptr<const Image> picture;
    int rotation;
};

// A machine without a camera: no devices, and nothing can be made.
class NoCamera final : public CameraSource {
public:
    std::vector<CameraDevice> Devices() override { return {}; }
    std::unique_ptr<CameraTexture> Create(const std::string&, int, int, int) override { return nullptr; }
};

}  // namespace tarvex
