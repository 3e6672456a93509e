/*
 * Converts colours to bytes, allocates pixel buffers and tells a texture's owner when its image
 * dies.
 */
#include "platform/Image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarvex {

namespace {

// Clamping first makes 1.2 end as 255 instead of overflowing the byte.
std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

std::size_t PixelCount(int width, int height) {
    // Checked before the casts, which would turn -1 into a huge size.
    if (width < 0 || height < 0) throw std::invalid_argument("image size must not be negative");
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

Rgba8 ToRgba8(Color c) { return {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)}; }

Image::Image(int width, int height) : width(width), height(height), pixels(PixelCount(width, height)) {}

Image::~Image() {
    if (texture.owner) texture.owner->ImageDestroyed(*this);
}

}  // namespace tarvex
