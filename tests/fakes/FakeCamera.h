#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Camera.h"

namespace tarvex {

// What the fake camera delivers, shared by the test and the camera it made,
// so the test can change it after the component took the camera.
struct FakeCameraState {
    int width = 0;
    int height = 0;
    int angle = 0;
    std::vector<Rgba8> pixels;  // width x height, or empty for "no frame yet"
    std::uint64_t frameNumber = 0;
    bool playing = false;
    int starts = 0;
    int stops = 0;
    int reads = 0;

    // A new frame of the size, every pixel from the function of (x, y).
    template <class F>
    void Deliver(int w, int h, F pixel) {
        width = w;
        height = h;
        pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = pixel(x, y);
        ++frameNumber;
    }
    void Deliver(int w, int h, Rgba8 colour = {10, 20, 30, 255}) {
        Deliver(w, h, [colour](int, int) { return colour; });
    }
};

class FakeCameraTexture final : public CameraTexture {
public:
    explicit FakeCameraTexture(std::shared_ptr<FakeCameraState> state) : state(std::move(state)) {}
    void Start() override {
        state->playing = true;
        ++state->starts;
    }
    void Stop() override {
        state->playing = false;
        ++state->stops;
    }
    bool IsPlaying() const override { return state->playing; }
    int Width() const override { return state->width; }
    int Height() const override { return state->height; }
    int RotationAngle() const override { return state->angle; }
    std::uint64_t FrameNumber() const override { return state->frameNumber; }
    bool ReadPixels(std::span<Rgba8> pixels) override {
        if (state->pixels.empty() || pixels.size() != state->pixels.size()) return false;
        std::copy(state->pixels.begin(), state->pixels.end(), pixels.begin());
        ++state->reads;
        return true;
    }

private:
    std::shared_ptr<FakeCameraState> state;
};

// Lists the devices the test gives and records every camera it is asked to make.
class FakeCameraSource final : public CameraSource {
public:
    struct Made {
        std::string device;
        int width;
        int height;
        int fps;
    };

    std::vector<CameraDevice> Devices() override { return devices; }
    std::unique_ptr<CameraTexture> Create(const std::string& device, int width, int height, int fps) override {
        made.push_back({device, width, height, fps});
        if (refuse) return nullptr;
        return std::make_unique<FakeCameraTexture>(state);
    }

    std::vector<CameraDevice> devices;
    std::vector<Made> made;
    bool refuse = false;
    std::shared_ptr<FakeCameraState> state = std::make_shared<FakeCameraState>();
};

}  // namespace tarvex
