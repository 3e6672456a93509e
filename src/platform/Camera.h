#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Image.h"

namespace tarvex {

struct CameraDevice {
    std::string name;
    bool frontFacing = false;
};

// A running camera: frames arrive by themselves once started, and the caller
// copies the newest whole frame into a buffer it owns and reuses.
class CameraTexture {
public:
    virtual ~CameraTexture() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() const = 0;
    // Size of the frames being delivered; 0 x 0 until the camera knows it.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Degrees clockwise (0, 90, 180 or 270) that turn a frame upright.
    virtual int RotationAngle() const = 0;
    // Counts the whole frames delivered so far, so a reader can tell whether
    // the pixels it copied last are still the newest.
    virtual std::uint64_t FrameNumber() const = 0;
    // Copies the newest whole frame (row-major, row 0 at the bottom) into
    // pixels. Copies nothing and returns false when there is no frame yet or
    // the frame's size is no longer Width() x Height() of pixels.
    virtual bool ReadPixels(std::span<Rgba8> pixels) = 0;
};

// The cameras of the device and the way to open one.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    virtual std::vector<CameraDevice> Devices() = 0;
    // An empty name asks for the platform's default camera. The camera may
    // deliver another size or rate than asked for; none comes back when the
    // platform cannot make one at all.
    virtual std::unique_ptr<CameraTexture> Create(const std::string& device, int width, int height,
                                                  int framesPerSecond) = 0;
};

}  // namespace tarvex
