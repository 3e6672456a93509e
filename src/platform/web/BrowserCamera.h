#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Camera.h"

namespace tarvex {

// The phone's back camera through getUserMedia (facingMode "environment"):
// the browser delivers upright frames of the size it chose, which the page
// draws into a canvas to read. A refusal is kept by the page, so the
// permission port reports it and the app says it in words.
class BrowserCamera final : public CameraSource {
public:
    std::vector<CameraDevice> Devices() override;
    std::unique_ptr<CameraTexture> Create(const std::string& device, int width, int height,
                                          int framesPerSecond) override;
};

}  // namespace tarvex
