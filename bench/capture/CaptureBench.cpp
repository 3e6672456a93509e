// The whole still capture of a 3840 x 2160 frame at a quarter turn, at zoom 1
// (reduced to 1440 x 2560) and zoom 1.5 (already within 2560), then JPEG at
// quality 82; and libvips on one thread doing crop, rotate, bilinear resize
// and jpegsave the same way. Prints both times and their ratio, and counts
// the allocations of frame size or more that each capture after the first makes.
//
//   cmake --preset release && cmake --build --preset release --target capture_bench
//   build/release/bench/capture/capture_bench

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "device/CameraCapture.h"
#include "device/CapturePass.h"
#include "platform/Camera.h"
#include "platform/Permissions.h"
#include "platform/desktop/jpeg/TurboJpegEncoder.h"
#include "platform/gui/GuiRecorder.h"

namespace {

constexpr int FrameWidth = 3840;
constexpr int FrameHeight = 2160;
constexpr std::size_t FrameBytes = std::size_t{FrameWidth} * FrameHeight * 4;

// Allocations through operator new of at least a frame's bytes, and of at least 1 MB.
std::atomic<long> frameSized{0};
std::atomic<long> large{0};

}  // namespace

void* operator new(std::size_t size) {
    if (size >= FrameBytes) ++frameSized;
    if (size >= (1u << 20)) ++large;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarvex {
namespace {

// A sensor-like frame: smooth light, texture, noise.
const std::vector<Rgba8>& Frame() {
    static const std::vector<Rgba8> frame = [] {
        std::vector<Rgba8> pixels(std::size_t{FrameWidth} * FrameHeight);
        std::mt19937 random(3);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < FrameHeight; ++y)
            for (int x = 0; x < FrameWidth; ++x) {
                const int light = 110 + static_cast<int>(70 * std::sin(x * 0.004) * std::cos(y * 0.006));
                const int texture = static_cast<int>(20 * std::sin(x * 0.7 + y * 0.3));
                auto c = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + noise(random), 0, 255)); };
                pixels[std::size_t(y) * FrameWidth + x] = {c(light + texture), c(light - texture), c(180 - light / 2),
                                                           255};
            }
        return pixels;
    }();
    return frame;
}

// The camera port over the frame above. A new frame number each capture
// makes the component copy the frame first, as after a live camera moved on.
class BenchCamera final : public CameraTexture {
public:
    void Start() override {}
    void Stop() override {}
    bool IsPlaying() const override { return true; }
    int Width() const override { return FrameWidth; }
    int Height() const override { return FrameHeight; }
    int RotationAngle() const override { return 90; }
    std::uint64_t FrameNumber() const override { return number; }
    bool ReadPixels(std::span<Rgba8> pixels) override {
        std::copy(Frame().begin(), Frame().end(), pixels.begin());
        return true;
    }
    std::uint64_t number = 1;
};

class BenchSource final : public CameraSource {
public:
    std::vector<CameraDevice> Devices() override { return {}; }
    std::unique_ptr<CameraTexture> Create(const std::string&, int, int, int) override {
        auto made = std::make_unique<BenchCamera>();
        camera = made.get();
        return made;
    }
    BenchCamera* camera = nullptr;
};

class Granted final : public Permissions {
public:
    bool HasPermission(std::string_view) override { return true; }
    void RequestPermissions(const std::vector<std::string>&) override {}
};

std::size_t jpegSize = 0;

// The frame already read by the preview (the usual case: the screen has
// been showing it), or a fresh frame copied from the camera first.
void Capture(benchmark::State& state, float zoom, bool freshFrame) {
    BenchSource source;
    Granted permissions;
    TurboJpegEncoder jpeg;
    GuiRecorder gui;  // only the preview draws, and no capture does
    CameraCapture capture(source, permissions, gui);
    capture.Open();
    while (capture.Zoom() < zoom) capture.ZoomIn();
    // The first capture makes the component's frame buffer and the encoder's output buffer.
    { benchmark::DoNotOptimize(jpeg.Encode(*capture.Capture(), 82)); }
    const long frameSizedBefore = frameSized;
    const long largeBefore = large;
    for (auto _ : state) {
        if (freshFrame) ++source.camera->number;
        ImagePtr image = capture.Capture();
        auto bytes = jpeg.Encode(*image, 82);
        jpegSize = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["frame_sized_allocs_per_capture"] =
        static_cast<double>(frameSized - frameSizedBefore) / static_cast<double>(state.iterations());
    state.counters["allocs_over_1MB_per_capture"] =
        static_cast<double>(large - largeBefore) / static_cast<double>(state.iterations());
    state.counters["jpeg_kB"] = static_cast<double>(jpegSize) / 1000.0;
}

// The fused pass alone, and the JPEG alone, to show where the time goes.
void PassOnly(benchmark::State& state, float zoom) {
    const CapturePlan plan = PlanCapture(FrameWidth, FrameHeight, zoom, 90, CameraCapture::MaxSide);
    Image out(plan.width, plan.height);
    for (auto _ : state) {
        RenderCapture(Frame(), plan, out);
        benchmark::ClobberMemory();
    }
}

void JpegOnly(benchmark::State& state) {
    Image out(1440, 2560);
    RenderCapture(Frame(), PlanCapture(FrameWidth, FrameHeight, 1.0f, 90, CameraCapture::MaxSide), out);
    TurboJpegEncoder jpeg;
    for (auto _ : state) benchmark::DoNotOptimize(jpeg.Encode(out, 82));
}

// libvips from the same RGBA frame in memory: the same crop, the quarter
// turn, a bilinear resize to the same size, three bands, JPEG at Q 82.
void Vips(benchmark::State& state, float zoom) {
    const CapturePlan plan = PlanCapture(FrameWidth, FrameHeight, zoom, 90, CameraCapture::MaxSide);
    for (auto _ : state) {
        VipsImage* frame =
            vips_image_new_from_memory(Frame().data(), FrameBytes, FrameWidth, FrameHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* crop = nullptr;
        VipsImage* turned = nullptr;
        VipsImage* sized = nullptr;
        VipsImage* rgb = nullptr;
        void* buffer = nullptr;
        std::size_t length = 0;
        bool ok =
            vips_extract_area(frame, &crop, plan.cropX, plan.cropY, plan.cropWidth, plan.cropHeight, nullptr) == 0 &&
            vips_rot(crop, &turned, VIPS_ANGLE_D90, nullptr) == 0;
        if (ok && plan.width != plan.uprightWidth) {
            const double scale = static_cast<double>(plan.width) / plan.uprightWidth;
            ok = vips_resize(turned, &sized, scale, "kernel", VIPS_KERNEL_LINEAR, nullptr) == 0;
        } else if (ok) {
            sized = turned;
            g_object_ref(sized);
        }
        ok = ok && vips_extract_band(sized, &rgb, 0, "n", 3, nullptr) == 0 &&
             vips_jpegsave_buffer(rgb, &buffer, &length, "Q", 82, nullptr) == 0;
        if (!ok) state.SkipWithError(vips_error_buffer());
        jpegSize = length;
        g_free(buffer);
        for (VipsImage* i : {rgb, sized, turned, crop, frame})
            if (i) g_object_unref(i);
    }
    state.counters["jpeg_kB"] = static_cast<double>(jpegSize) / 1000.0;
}

// Keeps the real time of every benchmark by name, for the ratios at the end.
class Collecting final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, the mean stands for the runs.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
    using namespace tarvex;
    if (VIPS_INIT(argv[0])) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    Frame();
    for (float zoom : {1.0f, 1.5f}) {
        const std::string z = zoom == 1.0f ? "1" : "1.5";
        benchmark::RegisterBenchmark(("Capture/zoom:" + z).c_str(), Capture, zoom, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CaptureFreshFrame/zoom:" + z).c_str(), Capture, zoom, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Vips/zoom:" + z).c_str(), Vips, zoom)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PassOnly/zoom:" + z).c_str(), PassOnly, zoom)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("JpegOnly/1440x2560", JpegOnly)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* z : {"1", "1.5"}) {
        const std::string zoom = std::string("zoom:") + z;
        auto ours = reporter.times.find("Capture/" + zoom);
        auto vips = reporter.times.find("Vips/" + zoom);
        if (ours == reporter.times.end() || vips == reporter.times.end()) continue;
        std::printf("%s: tarvex %.2f ms, libvips %.2f ms, libvips / tarvex = %.1f\n", zoom.c_str(), ours->second,
                    vips->second, vips->second / ours->second);
    }
    vips_shutdown();
    return 0;
}
