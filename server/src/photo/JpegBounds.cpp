/*
 * Walks a JPEG's marker segments from the start and stops at the first scan header, so no
 * compressed data is read. The frame header supplies the size and each component's sampling
 * factors; the scan header then decides whether whole-image buffers are needed, and only then are
 * their bytes counted. A frame must therefore come before the scan, and broken structure gives
 * nullopt.
 */
#include "photo/JpegBounds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tarvex::server {

namespace {

struct Component {
    int horizontal = 1;
    int vertical = 1;
};

bool IsFrame(std::uint8_t marker) {
    // SOF0-SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsProgressive(std::uint8_t marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

std::size_t CeilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// The decoder's coefficient arrays: per component, its blocks padded to
// whole MCUs, 64 coefficients of two bytes each.
std::size_t CoefficientBytes(int width, int height, const std::vector<Component>& components) {
    int hMax = 1, vMax = 1;
    for (const Component& c : components) {
        hMax = std::max(hMax, c.horizontal);
        vMax = std::max(vMax, c.vertical);
    }
    std::size_t bytes = 0;
    for (const Component& c : components) {
        // The component's own size is rounded up before it is cut into blocks. For 100x50 with
        // factors 2x2, 1x1, 1x1, the first has 13x7 blocks, padded below to 14x8, and the others
        // 7x4 each: 168 blocks, 21504 bytes.
        std::size_t across = CeilDiv(CeilDiv(static_cast<std::size_t>(width) * c.horizontal, hMax), 8);
        std::size_t down = CeilDiv(CeilDiv(static_cast<std::size_t>(height) * c.vertical, vMax), 8);
        across = CeilDiv(across, c.horizontal) * c.horizontal;
        down = CeilDiv(down, c.vertical) * c.vertical;
        bytes += across * down * 64 * 2;
    }
    return bytes;
}

}  // namespace

std::optional<JpegCost> JpegDecodingCost(std::string_view jpeg) {
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
    if (jpeg.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
    std::optional<JpegCost> cost;
    bool progressive = false;
    std::vector<Component> components;
    // Four bytes must remain, so the marker and its length can be read unchecked.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (at(i) != 0xFF) return std::nullopt;
        std::uint8_t marker = at(i + 1);
        if (marker == 0xFF) {  // fill bytes before a marker
            ++i;
            continue;
        }
        // These markers stand alone; reading a length after them would lose the segment
        // boundaries.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9) return std::nullopt;  // the end before any scan
        // The big-endian length counts its own two bytes but not the marker, hence the minimum of
        // 2 and the step of 2 + length.
        std::size_t length = (static_cast<std::size_t>(at(i + 2)) << 8) | at(i + 3);
        if (length < 2 || i + 2 + length > jpeg.size()) return std::nullopt;
        std::string_view segment = jpeg.substr(i + 4, length - 2);
        auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(segment[k]); };
        if (IsFrame(marker)) {
            if (cost || segment.size() < 6) return std::nullopt;  // one frame only
            int height = (byte(1) << 8) | byte(2);
            int width = (byte(3) << 8) | byte(4);
            std::size_t count = byte(5);
            if (width == 0 || height == 0 || count == 0 || segment.size() < 6 + 3 * count) return std::nullopt;
            for (std::size_t k = 0; k < count; ++k) {
                int h = byte(6 + 3 * k + 1) >> 4, v = byte(6 + 3 * k + 1) & 0x0F;
                // Refusing 0 here also keeps CoefficientBytes from dividing by zero.
                if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
                components.push_back({h, v});
            }
            progressive = IsProgressive(marker);
            cost = JpegCost{width, height, false, 0};
        } else if (marker == 0xDA) {
            if (!cost || segment.empty()) return std::nullopt;
            // The scan's first byte is its component count: 1 against a frame's 3 means the
            // components arrive in separate scans.
            cost->wholeImageBuffers = progressive || byte(0) < components.size();
            if (cost->wholeImageBuffers)
                cost->coefficientBytes = CoefficientBytes(cost->width, cost->height, components);
            return cost;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace tarvex::server
