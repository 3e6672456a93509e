// The same work built twice, natively and to WebAssembly, for the browser
// edition's figures against the desktop's: one frame of the main screen with
// 40 long conversation lines (the controller's tick, then ImGui's layout and
// the draw lists it builds, no GPU behind them), and the still capture of a
// 1920 x 1080 camera frame at a quarter turn to the JPEG the app sends
// (fused crop, turn and shrink, then TurboJPEG at quality 82; upright it is
// 1080 x 1920, within the capture's 2560, so not shrunk). Prints one line
// per figure, the median of its runs; bench/web/edition.mjs runs both
// builds in one go and prints the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "MainScreenApp.h"
#include "device/CameraCapture.h"
#include "platform/desktop/jpeg/TurboJpegEncoder.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

// The median time of `work`, timed `batch` calls at a time: a page that is
// not cross-origin isolated reads the clock only to 0.1 ms.
template <class F>
double MedianMilliseconds(int warmUp, int runs, int batch, F work) {
    for (int i = 0; i < warmUp; ++i) work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        for (int j = 0; j < batch; ++j) work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / batch);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A browser page has no second thread for the fake recognizer's UI thread;
// on the main screen nothing is dictated, so neither build has a recognizer.
class NoSpeech final : public SpeechRecognizerPlatform {
public:
    std::shared_ptr<Activity> CurrentActivity() override { return nullptr; }
    bool IsRecognitionAvailable(Activity&) override { return false; }
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity&) override { return nullptr; }
};

void Frame() {
    MainScreenApp<ImGuiHarness, NoSpeech> screen(40);
    const double ms = MedianMilliseconds(30, 31, 200, [&] { screen.Frame(); });
    std::printf("frame with 40 conversation lines: %.4f ms\n", ms);
}

// A sensor-like frame (smooth light and texture); a new frame number each
// capture makes the component copy it first, as after a live camera moved on.
void Capture() {
    constexpr int Width = 1920;
    constexpr int Height = 1080;
    FakeCameraSource source;
    source.state->angle = 90;
    source.state->playing = true;
    source.state->Deliver(Width, Height, [](int x, int y) {
        const int light = 110 + (x * 7 + y * 3) % 90;
        const int texture = (x ^ y) & 31;
        return Rgba8{static_cast<std::uint8_t>(light + texture), static_cast<std::uint8_t>(light - texture),
                     static_cast<std::uint8_t>(180 - light / 2), 255};
    });
    FakePermissions permissions;
    permissions.Grant(CameraPermission);
    GuiRecorder gui;
    CameraCapture capture(source, permissions, gui);
    if (!capture.Open()) {
        std::printf("capture: the camera did not open\n");
        return;
    }
    TurboJpegEncoder jpeg;
    int width = 0;
    int height = 0;
    std::size_t bytes = 0;
    const double ms = MedianMilliseconds(2, 15, 1, [&] {
        ++source.state->frameNumber;
        ImagePtr image = capture.Capture();
        width = image->Width();
        height = image->Height();
        bytes = jpeg.Encode(*image, 82)->size();
    });
    std::printf("capture of a %dx%d frame to a %dx%d JPEG (%zu kB): %.3f ms\n", Width, Height, width, height,
                bytes / 1000, ms);
}

}  // namespace
}  // namespace tarvex

int main() {
    try {
        tarvex::Frame();
        tarvex::Capture();
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
