#pragma once

#include <cstdint>
#include <vector>

namespace tarvex {

// An RGBA8 picture, row-major with row 0 at the bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace tarvex
