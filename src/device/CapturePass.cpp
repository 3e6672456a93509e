#include "device/CapturePass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

// TARVEX_PORTABLE_BLEND builds the plain C++ blend where SSE2 exists too, so
// the tests check the one other targets use.
#if defined(__SSE2__) && !defined(TARVEX_PORTABLE_BLEND)
#define TARVEX_SSE2_BLEND 1
#include <emmintrin.h>
#endif

namespace tarvex {
namespace {

// Bilinear weights in fixed point, 14 bits each way: the weight of the
// second pixel, its complement 16384 - weight for the first.
constexpr int WeightBits = 14;
constexpr int One = 1 << WeightBits;

// For each output column (or row): the two source pixels it blends, as
// offsets into the frame, and the weight of the second.
struct Axis {
    std::vector<std::ptrdiff_t> first;
    std::vector<std::ptrdiff_t> second;
    std::vector<int> weight;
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
        const int i0 = std::clamp(static_cast<int>(lower), 0, size - 1);
        const int i1 = std::clamp(static_cast<int>(lower) + 1, 0, size - 1);
        axis.first[i] = map(i0);
        axis.second[i] = map(i1);
        axis.weight[i] = static_cast<int>(std::lround((u - lower) * One));
        if (axis.weight[i] != 0) axis.exact = false;
    }
    return axis;
}

#if TARVEX_SSE2_BLEND
// One output pixel from its four source pixels, all four channels at once:
// each pair across blended by wx, then the two results by wy. The first
// blends keep 7 bits of fraction, which still fit the 16-bit lanes of the second.
class Blender {
public:
    // A weight as the pairs (first, second) the multiply-add wants.
    struct Weight {
        __m128i pairs;
    };
    static Weight Of(int w) {
        return {_mm_set1_epi32(static_cast<int>((static_cast<unsigned>(w) << 16) | static_cast<unsigned>(One - w)))};
    }

    explicit Blender(int wy) : y(Of(wy).pairs) {}

    Rgba8 operator()(const Rgba8& a, const Rgba8& b, const Rgba8& c, const Rgba8& d, Weight wx) const {
        const __m128i x = wx.pairs;
        const __m128i zero = _mm_setzero_si128();
        const __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load(a), Load(b)), zero);
        const __m128i cd = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load(c), Load(d)), zero);
        const __m128i half = _mm_set1_epi32(1 << (WeightBits - 8));
        const __m128i top = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ab, x), half), WeightBits - 7);
        const __m128i bottom = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, x), half), WeightBits - 7);
        const __m128i rows = _mm_packs_epi32(top, bottom);
        const __m128i paired = _mm_unpacklo_epi16(rows, _mm_unpackhi_epi64(rows, rows));
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(paired, y), _mm_set1_epi32(1 << (WeightBits + 6)));
        const __m128i value = _mm_srai_epi32(sum, WeightBits + 7);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), zero);
        return std::bit_cast<Rgba8>(_mm_cvtsi128_si32(bytes));
    }

private:
    static __m128i Load(const Rgba8& p) { return _mm_cvtsi32_si128(std::bit_cast<int>(p)); }

    __m128i y;
};
#else
// The same blend one channel at a time.
class Blender {
public:
    using Weight = int;
    static Weight Of(int w) { return w; }

    explicit Blender(int wy) : wy(wy) {}

    Rgba8 operator()(const Rgba8& a, const Rgba8& b, const Rgba8& c, const Rgba8& d, Weight wx) const {
        auto channel = [&](std::uint8_t Rgba8::*m) {
            const std::uint64_t top = std::uint64_t{a.*m} * (One - wx) + std::uint64_t{b.*m} * wx;
            const std::uint64_t bottom = std::uint64_t{c.*m} * (One - wx) + std::uint64_t{d.*m} * wx;
            const std::uint64_t sum = top * (One - wy) + bottom * wy + (std::uint64_t{1} << (2 * WeightBits - 1));
            return static_cast<std::uint8_t>(sum >> (2 * WeightBits));
        };
        return {channel(&Rgba8::r), channel(&Rgba8::g), channel(&Rgba8::b), channel(&Rgba8::a)};
    }

private:
    int wy;
};
#endif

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
        std::vector<Blender::Weight> weights(across.weight.size());
        std::transform(across.weight.begin(), across.weight.end(), weights.begin(), Blender::Of);
        ForEachTile(p.width, p.height, [&](int r, int c0, int c1) {
            const Rgba8* near = src + down.first[r];
            const Rgba8* far = src + down.second[r];
            const Blender blend(down.weight[r]);
            Rgba8* line = dst + r * width;
            for (int c = c0; c < c1; ++c) {
                const std::ptrdiff_t a = across.first[c];
                const std::ptrdiff_t b = across.second[c];
                line[c] = blend(near[a], near[b], far[a], far[b], weights[c]);
            }
        });
    }
    out.MarkChanged();
}

}  // namespace tarvex
