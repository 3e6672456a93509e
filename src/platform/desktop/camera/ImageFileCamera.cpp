/*
 * Presents one decoded picture as a camera. The source lists a single device under its own name,
 * and each texture made from it shares the picture but keeps its own playing state.
 */
#include "platform/desktop/camera/ImageFileCamera.h"

#include <algorithm>
#include <utility>

namespace tarvex {
namespace {

class PictureTexture final : public CameraTexture {
public:
    PictureTexture(std::shared_ptr<const Image> picture, int rotation)
        : picture(std::move(picture)), rotation(rotation) {}

    void Start() override { playing = true; }
    void Stop() override { playing = false; }
    bool IsPlaying() const override { return playing; }
    int Width() const override { return picture->Width(); }
    int Height() const override { return picture->Height(); }
    int RotationAngle() const override { return rotation; }
    // The same picture every time: one frame, never replaced.
    std::uint64_t FrameNumber() const override { return 1; }
    // The buffer must have exactly as many pixels as the picture, or it is left untouched. Playing
    // is not checked, so a stopped texture still gives its picture.
    bool ReadPixels(std::span<Rgba8> pixels) override {
        const auto source = picture->Pixels();
        if (pixels.size() != source.size()) return false;
        std::copy(source.begin(), source.end(), pixels.begin());
        return true;
    }

private:
    std::shared_ptr<const Image> picture;
    int rotation;
    bool playing = false;
};

}  // namespace

ImageFileCamera::ImageFileCamera(std::string name, std::shared_ptr<const Image> picture, int rotation)
    : name(std::move(name)), picture(std::move(picture)), rotation(rotation) {}

std::vector<CameraDevice> ImageFileCamera::Devices() { return {{name, false}}; }

// The device, size and frame rate asked for are ignored; the caller has to take the real size from
// the texture.
std::unique_ptr<CameraTexture> ImageFileCamera::Create(const std::string&, int, int, int) {
    return std::make_unique<PictureTexture>(picture, rotation);
}

}  // namespace tarvex
