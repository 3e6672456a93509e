// The photo preparation's fast image operations against plain ones that
// visit every pixel of every window: the same pixels, bit for bit, at the
// edges and corners, for windows of nothing, of one pixel and wider than the
// image, and on images of a single row or column.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "photo/PhotoImages.h"

namespace tarvex::server {
namespace {

std::size_t At(const GreyImage& image, int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
}

// Each pixel the least of the square around it, clipped to the image.
GreyImage PlainThickened(const GreyImage& image, int by) {
    GreyImage out = image;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t least = 255;
            for (int yy = std::max(0, y - by); yy <= std::min(image.height - 1, y + by); ++yy)
                for (int xx = std::max(0, x - by); xx <= std::min(image.width - 1, x + by); ++xx)
                    least = std::min(least, image.pixels[At(image, xx, yy)]);
            out.pixels[At(out, x, y)] = least;
        }
    }
    return out;
}

// Each pixel against the mean of the square around it, the sum of its
// pixels counted afresh.
GreyImage PlainLocalThreshold(const GreyImage& image, int margin) {
    const int half = std::max(8, std::min(image.width, image.height) / 24);
    GreyImage out = image;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::int64_t sum = 0;
            int count = 0;
            for (int yy = std::max(0, y - half); yy < std::min(image.height, y + half + 1); ++yy)
                for (int xx = std::max(0, x - half); xx < std::min(image.width, x + half + 1); ++xx, ++count)
                    sum += image.pixels[At(image, xx, yy)];
            const double mean = static_cast<double>(sum) / count;
            const double v = image.pixels[At(image, x, y)];
            out.pixels[At(out, x, y)] = v < mean * 0.85 && v < mean - margin ? 0 : 255;
        }
    }
    return out;
}

// Each pixel of the levelled image mapped back to the original one by one
// and interpolated there; the median grey off the original.
GreyImage PlainLevel(const GreyImage& image, const Levelled& shape) {
    std::vector<std::uint8_t> sorted = image.pixels;
    std::sort(sorted.begin(), sorted.end());
    const std::uint8_t fill = sorted[sorted.size() / 2];
    GreyImage out{shape.image.width, shape.image.height, {}};
    out.pixels.assign(shape.image.pixels.size(), fill);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            double ox = 0, oy = 0;
            shape.ToOriginal(x, y, ox, oy);
            const int x0 = static_cast<int>(std::floor(ox)), y0 = static_cast<int>(std::floor(oy));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= image.width || y0 + 1 >= image.height) continue;
            const double fx = ox - x0, fy = oy - y0;
            const auto p = [&](int dx, int dy) { return image.pixels[At(image, x0 + dx, y0 + dy)]; };
            const double top = p(0, 0) * (1 - fx) + p(1, 0) * fx;
            const double bottom = p(0, 1) * (1 - fx) + p(1, 1) * fx;
            out.pixels[At(out, x, y)] = static_cast<std::uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
        }
    }
    return out;
}

// Grey noise with a few dark specks, which show exactly how far a window reaches.
GreyImage Noise(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    GreyImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
    for (std::uint8_t& v : image.pixels)
        v = random() % 8 == 0 ? static_cast<std::uint8_t>(random() % 40)
                              : static_cast<std::uint8_t>(100 + random() % 156);
    return image;
}

struct Shape {
    int width, height, by;
};

TEST(PhotoImagesTest, ThickenedEqualsTheLeastOfEachSquare) {
    const Shape shapes[] = {
        {1, 1, 0},   {1, 1, 3},   {1, 9, 1},    {9, 1, 1},    {1, 17, 4},   {17, 1, 4},  {1, 12, 30}, {12, 1, 30},
        {7, 5, 0},   {7, 5, 1},   {7, 5, 2},    {7, 5, 3},    {7, 5, 6},    {7, 5, 7},   {7, 5, 100}, {40, 23, 2},
        {40, 23, 5}, {23, 40, 5}, {64, 64, 11}, {64, 64, 31}, {64, 64, 32}, {33, 2, 16}, {2, 33, 16},
    };
    for (const Shape& s : shapes) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const GreyImage image = Noise(s.width, s.height, seed);
            const GreyImage fast = Thickened(image, s.by);
            EXPECT_EQ(fast.width, s.width);
            EXPECT_EQ(fast.height, s.height);
            EXPECT_EQ(fast.pixels, PlainThickened(image, s.by).pixels)
                << s.width << "x" << s.height << " by " << s.by << " seed " << seed;
        }
    }
}

TEST(PhotoImagesTest, LocalThresholdEqualsEachPixelAgainstItsSquaresMean) {
    // Neighbourhoods wider than the image, one row or column, and one of
    // more than the least half-width (an image of 24 times 9 or more).
    const Shape shapes[] = {{1, 1, 12},   {1, 30, 12},  {30, 1, 12},  {7, 5, 12},     {40, 23, 0},
                            {40, 23, 12}, {40, 23, 40}, {23, 40, -3}, {260, 240, 12}, {240, 260, 40}};
    for (const Shape& s : shapes) {
        for (unsigned seed = 1; seed <= 2; ++seed) {
            const GreyImage image = Noise(s.width, s.height, seed);
            EXPECT_EQ(LocalThreshold(image, s.by).pixels, PlainLocalThreshold(image, s.by).pixels)
                << s.width << "x" << s.height << " margin " << s.by << " seed " << seed;
        }
    }
}

TEST(PhotoImagesTest, LevelEqualsEachPixelMappedBackOnItsOwn) {
    struct Case {
        int width, height;
        double angle;
    };
    const Case cases[] = {{1, 1, 10},   {1, 20, 10},    {20, 1, -10},    {2, 2, 45},    {9, 7, 0},    {9, 7, 0.25},
                          {31, 17, -3}, {31, 17, 17.5}, {31, 17, 44.75}, {17, 31, -45}, {64, 48, 30}, {64, 48, -1.5}};
    for (const Case& c : cases) {
        const GreyImage image = Noise(c.width, c.height, 7);
        const Levelled fast = Level(image, c.angle);
        EXPECT_EQ(fast.image.pixels, PlainLevel(image, fast).pixels)
            << c.width << "x" << c.height << " at " << c.angle << " degrees";
    }
}

TEST(PhotoImagesTest, ThickenedOfNothingIsNothing) {
    EXPECT_TRUE(Thickened(GreyImage{}, 3).pixels.empty());
    EXPECT_TRUE(Thickened(GreyImage{0, 5, {}}, 3).pixels.empty());
}

}  // namespace
}  // namespace tarvex::server
