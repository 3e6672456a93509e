#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "device/CameraCapture.h"
#include "device/CapturePass.h"

namespace tarvex {
namespace {

// A frame with what a camera sees: smooth light, fine texture, sensor noise
// and a few hard edges, different in every channel.
std::vector<Rgba8> LifelikeFrame(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, 6);
    std::vector<Rgba8> pixels(static_cast<std::size_t>(w) * h);
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float light = 120 + 80 * std::sin(x * 0.013f) * std::cos(y * 0.021f);
            const float texture = 25 * std::sin(x * 0.9f + y * 0.4f);
            const float edge = ((x / 37 + y / 23) % 3 == 0) ? 70.0f : 0.0f;
            pixels[static_cast<std::size_t>(y) * w + x] = {byte(light + texture + edge + noise(random)),
                                                           byte(light * 0.8f - texture + noise(random)),
                                                           byte(200 - light * 0.5f + edge + noise(random)), 255};
        }
    return pixels;
}

// The capture done the plain way, one step after another: copy the crop,
// turn it by the table of row and column moves, then resize with exact
// bilinear weights, sampling each output pixel's centre and clamping at the edges.
struct Plain {
    int w = 0;
    int h = 0;
    std::vector<Rgba8> px;
    Rgba8 At(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

Plain CropTurnResize(const std::vector<Rgba8>& frame, const CapturePlan& p) {
    Plain crop{p.cropWidth, p.cropHeight, {}};
    for (int y = 0; y < crop.h; ++y)
        for (int x = 0; x < crop.w; ++x)
            crop.px.push_back(frame[static_cast<std::size_t>(p.cropY + y) * p.frameWidth + p.cropX + x]);

    const bool quarter = p.angle == 90 || p.angle == 270;
    Plain up{quarter ? crop.h : crop.w, quarter ? crop.w : crop.h, {}};
    up.px.resize(static_cast<std::size_t>(up.w) * up.h);
    for (int y = 0; y < crop.h; ++y)
        for (int x = 0; x < crop.w; ++x) {
            int row = y;
            int column = x;
            if (p.angle == 90) {
                row = crop.w - 1 - x;
                column = y;
            } else if (p.angle == 180) {
                row = crop.h - 1 - y;
                column = crop.w - 1 - x;
            } else if (p.angle == 270) {
                row = x;
                column = crop.h - 1 - y;
            }
            up.px[static_cast<std::size_t>(row) * up.w + column] = crop.At(x, y);
        }

    Plain out{p.width, p.height, {}};
    for (int j = 0; j < out.h; ++j)
        for (int i = 0; i < out.w; ++i) {
            const double u = (i + 0.5) * up.w / out.w - 0.5;
            const double v = (j + 0.5) * up.h / out.h - 0.5;
            const int x0 = static_cast<int>(std::floor(u));
            const int y0 = static_cast<int>(std::floor(v));
            const double fx = u - x0;
            const double fy = v - y0;
            auto at = [&](int x, int y) { return up.At(std::clamp(x, 0, up.w - 1), std::clamp(y, 0, up.h - 1)); };
            auto mix = [&](auto channel) {
                const double top = channel(at(x0, y0)) * (1 - fx) + channel(at(x0 + 1, y0)) * fx;
                const double bottom = channel(at(x0, y0 + 1)) * (1 - fx) + channel(at(x0 + 1, y0 + 1)) * fx;
                return static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
            };
            out.px.push_back({mix([](Rgba8 c) { return c.r; }), mix([](Rgba8 c) { return c.g; }),
                              mix([](Rgba8 c) { return c.b; }), mix([](Rgba8 c) { return c.a; })});
        }
    return out;
}

ImagePtr Render(const std::vector<Rgba8>& frame, const CapturePlan& plan) {
    auto out = std::make_unique<Image>(plan.width, plan.height);
    RenderCapture(frame, plan, *out);
    return out;
}

struct SizeCase {
    const char* name;
    int w, h;
    float zoom;
    int angle;
    int cropX, cropY, cropW, cropH;
    int outW, outH;
};

class CaptureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSizes, CropOriginAndFinalSize) {
    const SizeCase& c = GetParam();
    const CapturePlan p = PlanCapture(c.w, c.h, c.zoom, c.angle, CameraCapture::MaxSide);
    EXPECT_EQ(p.cropX, c.cropX);
    EXPECT_EQ(p.cropY, c.cropY);
    EXPECT_EQ(p.cropWidth, c.cropW);
    EXPECT_EQ(p.cropHeight, c.cropH);
    EXPECT_EQ(p.width, c.outW);
    EXPECT_EQ(p.height, c.outH);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureSizes,
    ::testing::Values(SizeCase{"UhdUprightShrinks", 3840, 2160, 1.0f, 90, 0, 0, 3840, 2160, 1440, 2560},
                      SizeCase{"UhdLandscapeShrinks", 3840, 2160, 1.0f, 0, 0, 0, 3840, 2160, 2560, 1440},
                      SizeCase{"UhdAtOneAndAHalfFitsAlready", 3840, 2160, 1.5f, 270, 640, 360, 2560, 1440, 1440, 2560},
                      SizeCase{"FullHdOneAndAHalf", 1920, 1080, 1.5f, 0, 320, 180, 1280, 720, 1280, 720},
                      SizeCase{"FullHdThree", 1920, 1080, 3.0f, 0, 640, 360, 640, 360, 640, 360},
                      SizeCase{"HalfTurnKeepsCropSize", 1920, 1080, 2.0f, 180, 480, 270, 960, 540, 960, 540},
                      SizeCase{"UnknownAngleIsNoTurn", 1920, 1080, 2.0f, 45, 480, 270, 960, 540, 960, 540},
                      // 1000 / 1.5 = 666.67 and 750 / 1.5 = 500 exactly.
                      SizeCase{"NearestInteger", 1000, 750, 1.5f, 0, 166, 125, 667, 500, 667, 500},
                      // 90 / 4 = 22.5 goes to the even 22; 50 / 4 = 12.5 goes to 12 and is raised to 16.
                      SizeCase{"TiesToEvenAndTheFloor", 90, 50, 4.0f, 90, 34, 17, 22, 16, 16, 22},
                      // Narrower than the 16-pixel floor: the crop stops at the frame.
                      SizeCase{"NoCropOutsideTheFrame", 40, 10, 4.0f, 0, 12, 0, 16, 10, 16, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// Every pixel names its own frame position, so where each one lands shows the turn.
TEST(CapturePass, TurnsTheCropByTheTable) {
    const int w = 40;
    const int h = 24;
    std::vector<Rgba8> frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
    // At zoom 2 the crop is 20 x 12, raised to 20 x 16, from column 10 and row 4.
    for (int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        const CapturePlan p = PlanCapture(w, h, 2.0f, angle, 100);
        ASSERT_EQ(p.cropWidth, 20);
        ASSERT_EQ(p.cropHeight, 16);
        const ImagePtr image = Render(frame, p);
        const Image& out = *image;
        const Plain expected = CropTurnResize(frame, p);
        ASSERT_EQ(out.Width(), expected.w);
        ASSERT_EQ(out.Height(), expected.h);
        for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x) ASSERT_EQ(out.Pixel(x, y), expected.At(x, y)) << x << "," << y;
    }
    // Straight from the table at a quarter turn: crop (x, y) goes to row cw - 1 - x, column y.
    const ImagePtr turnedImage = Render(frame, PlanCapture(w, h, 2.0f, 90, 100));
    EXPECT_EQ(turnedImage->Pixel(0, 19), (Rgba8{10, 4, 0, 255}));   // crop (0, 0)
    EXPECT_EQ(turnedImage->Pixel(15, 0), (Rgba8{29, 19, 0, 255}));  // crop (19, 15)
    // A half turn: crop (0, 0) goes to the far corner.
    const ImagePtr halfImage = Render(frame, PlanCapture(w, h, 2.0f, 180, 100));
    EXPECT_EQ(halfImage->Pixel(19, 15), (Rgba8{10, 4, 0, 255}));
}

// The one-pass resample against the plain steps, on every angle and zoom
// step, for reductions of several ratios.
TEST(CapturePass, OnePassMatchesTheStepsWithinOne) {
    const int w = 480;
    const int h = 270;
    const std::vector<Rgba8> frame = LifelikeFrame(w, h, 7);
    for (int maxSide : {320, 200, 131}) {
        for (int angle : {0, 90, 180, 270}) {
            for (float zoom : CameraCapture::ZoomSteps) {
                SCOPED_TRACE(testing::Message() << "max " << maxSide << " angle " << angle << " zoom " << zoom);
                const CapturePlan p = PlanCapture(w, h, zoom, angle, maxSide);
                const ImagePtr image = Render(frame, p);
                const Image& out = *image;
                const Plain expected = CropTurnResize(frame, p);
                int worst = 0;
                for (int y = 0; y < p.height; ++y)
                    for (int x = 0; x < p.width; ++x) {
                        const Rgba8 a = out.Pixel(x, y);
                        const Rgba8 b = expected.At(x, y);
                        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                          std::abs(a.a - b.a)});
                    }
                EXPECT_LE(worst, 1);
            }
        }
    }
}

TEST(Shrink, KeepsAnImageThatFitsAndReducesOneThatDoesNot) {
    auto fits = std::make_unique<Image>(2560, 10);
    Image* same = fits.get();
    EXPECT_EQ(CameraCapture::Shrink(std::move(fits), 2560).get(), same);

    auto big = std::make_unique<Image>(30, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 30; ++x) big->SetPixel(x, y, {static_cast<std::uint8_t>(x * 8), 0, 0, 255});
    const ImagePtr small = CameraCapture::Shrink(std::move(big), 20);
    ASSERT_EQ(small->Width(), 20);
    ASSERT_EQ(small->Height(), 8);
    // Column 0 samples source 0.25: three quarters of 0 and a quarter of 8.
    EXPECT_EQ(small->Pixel(0, 0).r, 2);
    // Column 1 samples 1.75: a quarter of 8 and three quarters of 16.
    EXPECT_EQ(small->Pixel(1, 0).r, 14);
}

}  // namespace
}  // namespace tarvex
