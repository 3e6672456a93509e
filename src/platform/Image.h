#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Geometry.h"

namespace tarvex {

struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

static_assert(sizeof(Rgba8) == 4, "pixels are handed to GPUs and encoders as packed RGBA bytes");

// Rounds each channel to the nearest of 0..255 after clamping to 0..1.
Rgba8 ToRgba8(Color c);

class Image;

// Whoever turns images into GPU textures. It is told when an image it
// uploaded dies, so the texture goes with the image and never outlives it.
class TextureOwner {
public:
    virtual void ImageDestroyed(Image& image) = 0;

protected:
    ~TextureOwner() = default;
};

// An RGBA8 pixel buffer, row-major, row 0 at the bottom. Held by
// std::unique_ptr so each image has exactly one owner; it neither copies nor
// moves, because a GUI adapter may hold its address as a texture key.
class Image {
public:
    // Every pixel starts fully transparent.
    Image(int width, int height);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int Width() const { return width; }
    int Height() const { return height; }

    Rgba8 Pixel(int x, int y) const { return pixels[Index(x, y)]; }
    void SetPixel(int x, int y, Rgba8 value) { pixels[Index(x, y)] = value; }
    std::span<Rgba8> Pixels() { return pixels; }
    std::span<const Rgba8> Pixels() const { return pixels; }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(pixels.data()); }

    // Call after changing pixels of an image that may already be drawn, so
    // the adapter uploads it again before its next use.
    void MarkChanged() { ++version; }
    std::uint64_t Version() const { return version; }

    // The texture slot: filled and read only by the GUI adapter that uploaded it.
    struct Texture {
        TextureOwner* owner = nullptr;
        std::uintptr_t handle = 0;
        std::uint64_t version = 0;
    };
    Texture& TextureSlot() const { return texture; }

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }

    int width;
    int height;
    std::vector<Rgba8> pixels;
    std::uint64_t version = 1;
    mutable Texture texture;
};

using ImagePtr = std::unique_ptr<Image>;

}  // namespace tarvex
