#include "device/CapturePass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvex {
namespace {

// Bilinear weights in fixed point: 11 bits each way keep the two-step sum
// of an 8-bit channel within 32 bits and within a small fraction of the
// exact value.
constexpr int WeightBits = 11;
constexpr std::uint32_t One = 1u << WeightBits;
constexpr std::uint32_t Half = 1u << (2 * WeightBits - 1);

// For each output column (or row): the two source pixels it blends, as
// offsets into the frame, and the weight of the second.
struct Axis {
    std::vector<std::ptrdiff_t> first;
    std::vector<std::ptrdiff_t> second;
    std::vector<std::uint32_t> weight;
    bool exact = true;  // every weight is 0: a plain copy
};

// Output index i of n samples an upright axis of length size; map turns an
// upright index into a frame offset.
template <class Map>
Axis MakeAxis(int n, int size, Map map) {
    Axis axis;
    axis.first.resize(n);
    axis.second.resize(n);
    axis.weight.resize(n);
    const double step = static_cast<double>(size) / n;
    for (int i = 0; i < n; ++i) {
        // The centre of output pixel i, in source pixel coordinates, as a
        // texture sampler sees it.
        const double u = (i + 0.5) * step - 0.5;
        const double lower = std::floor(u);
        const auto weight = static_cast<std::uint32_t>(std::lround((u - lower) * One));
        const int i0 = std::clamp(static_cast<int>(lower), 0, size - 1);
        const int i1 = std::clamp(static_cast<int>(lower) + 1, 0, size - 1);
        axis.first[i] = map(i0);
        axis.second[i] = map(i1);
        axis.weight[i] = weight;
        if (weight != 0) axis.exact = false;
    }
    return axis;
}

std::uint32_t Channel(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t wx,
                      std::uint32_t wy) {
    const std::uint32_t top = a * (One - wx) + b * wx;
    const std::uint32_t bottom = c * (One - wx) + d * wx;
    return (top * (One - wy) + bottom * wy + Half) >> (2 * WeightBits);
}

Rgba8 Blend(const Rgba8& a, const Rgba8& b, const Rgba8& c, const Rgba8& d, std::uint32_t wx, std::uint32_t wy) {
    return {static_cast<std::uint8_t>(Channel(a.r, b.r, c.r, d.r, wx, wy)),
            static_cast<std::uint8_t>(Channel(a.g, b.g, c.g, d.g, wx, wy)),
            static_cast<std::uint8_t>(Channel(a.b, b.b, c.b, d.b, wx, wy)),
            static_cast<std::uint8_t>(Channel(a.a, b.a, c.a, d.a, wx, wy))};
}

// The turn swaps the axes for a quarter turn, so walking an output row may
// walk a frame column. Working in tiles keeps the frame rows a tile touches
// in cache while their pixels are used.
constexpr int TileRows = 64;
constexpr int TileColumns = 128;

template <class Pixel>
void ForEachTile(int width, int height, Pixel pixel) {
    for (int r0 = 0; r0 < height; r0 += TileRows) {
        const int r1 = std::min(height, r0 + TileRows);
        for (int c0 = 0; c0 < width; c0 += TileColumns) {
            const int c1 = std::min(width, c0 + TileColumns);
            for (int r = r0; r < r1; ++r) pixel(r, c0, c1);
        }
    }
}

}  // namespace

int NearestEven(float value) { return static_cast<int>(std::nearbyint(value)); }

void ShrunkSize(int width, int height, int maxSide, int& outWidth, int& outHeight) {
    const int longer = std::max(width, height);
    if (longer <= maxSide) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const float s = static_cast<float>(maxSide) / static_cast<float>(longer);
    outWidth = std::max(1, NearestEven(s * static_cast<float>(width)));
    outHeight = std::max(1, NearestEven(s * static_cast<float>(height)));
}

CapturePlan PlanCapture(int frameWidth, int frameHeight, float zoom, int angle, int maxSide) {
    CapturePlan p;
    p.frameWidth = frameWidth;
    p.frameHeight = frameHeight;
    // A crop raised to 16 on a frame narrower than that would read outside
    // it, so the frame is the limit.
    p.cropWidth = std::min(frameWidth, std::max(16, NearestEven(static_cast<float>(frameWidth) / zoom)));
    p.cropHeight = std::min(frameHeight, std::max(16, NearestEven(static_cast<float>(frameHeight) / zoom)));
    p.cropX = (frameWidth - p.cropWidth) / 2;
    p.cropY = (frameHeight - p.cropHeight) / 2;
    p.angle = (angle == 90 || angle == 180 || angle == 270) ? angle : 0;
    const bool quarter = p.angle == 90 || p.angle == 270;
    p.uprightWidth = quarter ? p.cropHeight : p.cropWidth;
    p.uprightHeight = quarter ? p.cropWidth : p.cropHeight;
    ShrunkSize(p.uprightWidth, p.uprightHeight, maxSide, p.width, p.height);
    return p;
}

void RenderCapture(std::span<const Rgba8> frame, const CapturePlan& p, Image& out) {
    const std::ptrdiff_t stride = p.frameWidth;
    const int cw = p.cropWidth;
    const int ch = p.cropHeight;
    // Frame offsets of crop column x and crop row y.
    auto col = [&](int x) -> std::ptrdiff_t { return p.cropX + x; };
    auto row = [&](int y) -> std::ptrdiff_t { return (p.cropY + y) * stride; };
    // An upright pixel in column u and row v is the crop pixel given by the
    // turn; each upright axis reads one crop axis, in one direction or the other.
    Axis across;  // output columns
    Axis down;    // output rows
    switch (p.angle) {
        case 90:  // upright (u, v) = crop (cw - 1 - v, u)
            across = MakeAxis(p.width, p.uprightWidth, [&](int u) { return row(u); });
            down = MakeAxis(p.height, p.uprightHeight, [&](int v) { return col(cw - 1 - v); });
            break;
        case 180:  // upright (u, v) = crop (cw - 1 - u, ch - 1 - v)
            across = MakeAxis(p.width, p.uprightWidth, [&](int u) { return col(cw - 1 - u); });
            down = MakeAxis(p.height, p.uprightHeight, [&](int v) { return row(ch - 1 - v); });
            break;
        case 270:  // upright (u, v) = crop (v, ch - 1 - u)
            across = MakeAxis(p.width, p.uprightWidth, [&](int u) { return row(ch - 1 - u); });
            down = MakeAxis(p.height, p.uprightHeight, [&](int v) { return col(v); });
            break;
        default:
            across = MakeAxis(p.width, p.uprightWidth, [&](int u) { return col(u); });
            down = MakeAxis(p.height, p.uprightHeight, [&](int v) { return row(v); });
            break;
    }
    const Rgba8* src = frame.data();
    Rgba8* dst = out.Pixels().data();
    const std::ptrdiff_t width = out.Width();
    if (across.exact && down.exact) {
        ForEachTile(p.width, p.height, [&](int r, int c0, int c1) {
            const Rgba8* base = src + down.first[r];
            Rgba8* line = dst + r * width;
            for (int c = c0; c < c1; ++c) line[c] = base[across.first[c]];
        });
    } else {
        ForEachTile(p.width, p.height, [&](int r, int c0, int c1) {
            const Rgba8* near = src + down.first[r];
            const Rgba8* far = src + down.second[r];
            const std::uint32_t wy = down.weight[r];
            Rgba8* line = dst + r * width;
            for (int c = c0; c < c1; ++c) {
                const std::ptrdiff_t a = across.first[c];
                const std::ptrdiff_t b = across.second[c];
                line[c] = Blend(near[a], near[b], far[a], far[b], across.weight[c], wy);
            }
        });
    }
    out.MarkChanged();
}

}  // namespace tarvex
