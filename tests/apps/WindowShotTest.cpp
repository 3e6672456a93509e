#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "support/ScriptedService.h"

// The app in a real window on an Xvfb screen the size of a phone and of a
// small glasses display, captured to PNG files kept in the build folder.

namespace tarvex {
namespace {

const std::string Key(64, 'e');
constexpr double StartLimit = 20;  // seconds; an X server and the app start in well under that

// The graphics stack (libdbus under SDL's video start-up, the Mesa driver)
// keeps allocations for the life of the process, which a sanitizer build
// would report as leaks of the app; the headless runs check the app's own.
std::string WithoutLeakCheck() {
    const char* current = std::getenv("ASAN_OPTIONS");
    return std::string(current && *current ? std::string(current) + ":" : "") + "detect_leaks=0";
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Size {
    int width;
    int height;
    std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.Name(); }

class WindowShot : public testing::TestWithParam<Size> {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "import", "identify"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-shot-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        StartServer();
    }
    void TearDown() override {
        app.reset();
        xvfb.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // A private X server of exactly the screen size; it names its display once it accepts clients.
    void StartServer() {
        const Size s = GetParam();
        xvfb = std::make_unique<ChildProcess>(ChildProcess::Setup{
            .args = {"Xvfb", "-displayfd", "1", "-screen", "0", s.Name() + "x24", "-nolisten", "tcp"},
            .env = {},
            .input = "",
            .dir = dir / "xvfb"});
        ASSERT_TRUE(WaitUntil([&] { return xvfb->Out().find('\n') != std::string::npos; }, StartLimit))
            << "Xvfb did not start: " << xvfb->Err();
        display = ":" + xvfb->Out().substr(0, xvfb->Out().find('\n'));
    }

    void StartApp(const std::string& name, const std::string& script, std::vector<std::string> more = {},
                  const std::string& url = "") {
        const Size s = GetParam();
        layout = dir / (name + "-layout.json");
        std::vector<std::string> args{
            TARVEX_EXE,      "--screen",     s.Name(), "--server-url", url.empty() ? service.Url() : url,
            "--dump-layout", layout.string()};
        args.insert(args.end(), more.begin(), more.end());
        if (!script.empty()) args.insert(args.end(), {"--script", "-"});
        app = std::make_unique<ChildProcess>(
            ChildProcess::Setup{.args = args,
                                .env = {{"DISPLAY", display},
                                        {"ASAN_OPTIONS", WithoutLeakCheck()},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"TARVEX_APP_KEY", Key},
                                        {"TARVEX_SERVER_URL", std::nullopt},
                                        {"TARVEX_DEVICE_ID", "shot-test"},
                                        {"TARVEX_CAMERA", std::nullopt},
                                        {"TARVEX_DATA_DIR", (dir / (name + "-data")).string()}},
                                .input = script,
                                .dir = dir / name});
    }

    // Waits until the window shows a control with this text; the layout is written after the frame is on screen.
    nlohmann::json LayoutShowing(const std::string& text) {
        nlohmann::json doc;
        const bool shown = WaitUntil(
            [&] {
                doc = nlohmann::json::parse(ReadFile(layout), nullptr, false);
                if (doc.is_discarded() || !doc.contains("controls")) return false;
                for (const auto& c : doc["controls"])
                    if (c["text"].get<std::string>().find(text) != std::string::npos) return true;
                return false;
            },
            StartLimit);
        EXPECT_TRUE(shown) << "no \"" << text << "\" on screen; app said: " << app->Err();
        return doc;
    }

    std::filesystem::path Capture(const std::string& name) {
        std::filesystem::create_directories(TARVEX_SHOT_DIR);
        const auto png = std::filesystem::path(TARVEX_SHOT_DIR) / ("tarvex-" + name + "-" + GetParam().Name() + ".png");
        EXPECT_EQ(RunQuietly({"import", "-display", display, "-window", "root", png.string()}, StartLimit), 0);
        return png;
    }

    void Quit() {
        app->Signal(SIGTERM);
        EXPECT_EQ(app->Wait(StartLimit), 128 + SIGTERM) << app->Err();
    }

    // A camera picture: a landscape frame as the sensor gives it, turned upright by the app.
    std::vector<std::string> CameraPicture() {
        const std::string file = (dir / "frame.png").string();
        EXPECT_EQ(RunQuietly({"convert", "-size", "1920x1080", "-define", "gradient:angle=30", "gradient:navy-orange",
                              "-fill", "white", "-draw", "rectangle 700,300 1000,700", "-fill", "red", "-draw",
                              "circle 1400,500 1400,640", file},
                             StartLimit),
                  0);
        return {"--camera", file, "--camera-rotation", "90"};
    }

    ScriptedService service{
        "Check fuse F3 on the conveyor.",
        {{{"x", 300}, {"y", 250}, {"label", "fuse F3"}}, {{"x", 720}, {"y", 640}, {"label", "relay K1"}}}};
    // A company with machine history on and more machines than the picker's screen holds.
    ScriptedService historyService{
        "Check the press clutch.", nullptr,
        std::vector<std::string>{"Press 4", "Conveyor 2", "Line 7 Palletizer", "Lathe 1", "Lathe 2", "Mill 3",
                                 "Compressor", "Boiler", "Packer 5", "Wrapper 6", "Chiller", "Robot Cell 12"}};
    std::filesystem::path dir;
    std::unique_ptr<ChildProcess> xvfb;
    std::unique_ptr<ChildProcess> app;
    std::string display;
    std::filesystem::path layout;
};

// Width, height and number of distinct colours of the picture.
std::vector<long> Measure(const std::filesystem::path& png) {
    ChildProcess identify({.args = {"identify", "-format", "%w %h %k", png.string()},
                           .env = {},
                           .input = "",
                           .dir = png.parent_path() / (png.stem().string() + "-identify")});
    EXPECT_EQ(identify.Wait(StartLimit), 0) << identify.Err();
    std::istringstream in(identify.Out());
    std::vector<long> values(3, 0);
    in >> values[0] >> values[1] >> values[2];
    std::filesystem::remove_all(png.parent_path() / (png.stem().string() + "-identify"));
    return values;
}

bool Inside(const nlohmann::json& r, double left, double top, double right, double bottom) {
    constexpr double Slack = 1;  // rounding of fractional layout positions
    const double x = r["x"], y = r["y"], w = r["w"], h = r["h"];
    return x >= left - Slack && y >= top - Slack && x + w <= right + Slack && y + h <= bottom + Slack;
}

// Every control lies in the window; one in a scroll view lies within the
// view's width (it scrolls only up and down) and the view in the window.
void ExpectFits(const nlohmann::json& doc, const Size& size) {
    EXPECT_EQ(doc["width"], size.width);
    EXPECT_EQ(doc["height"], size.height);
    ASSERT_FALSE(doc["controls"].empty());
    for (const auto& c : doc["controls"]) {
        SCOPED_TRACE(c.dump().substr(0, 160));
        if (c["rotated"]) continue;
        EXPECT_GT(c["w"].get<double>(), 0);
        EXPECT_GT(c["h"].get<double>(), 0);
        if (!c.contains("view")) {
            EXPECT_TRUE(Inside(c, 0, 0, size.width, size.height));
            continue;
        }
        const auto& v = c["view"];
        EXPECT_TRUE(Inside(v, 0, 0, size.width, size.height)) << "scroll view outside the window";
        const double left = v["x"], right = left + v["w"].get<double>();
        EXPECT_TRUE(Inside(c, left, -1e9, right, 1e9)) << "wider than its scroll view";
    }
}

void ExpectPicture(const std::filesystem::path& png, const Size& size) {
    const std::vector<long> m = Measure(png);
    EXPECT_EQ(m[0], size.width);
    EXPECT_EQ(m[1], size.height);
    // A blank or single-colour window has one or two; drawn text alone brings dozens of shades.
    EXPECT_GT(m[2], 32) << png << " looks blank";
}

TEST_P(WindowShot, TermsScreenFitsTheWindow) {
    StartApp("terms", "");
    const auto doc = LayoutShowing("I agree");
    const auto png = Capture("terms");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

TEST_P(WindowShot, MainScreenWithAnAnswerFitsTheWindow) {
    // The window stays open after the script, for the picture.
    StartApp("main",
             "press I agree\n"
             "type Conveyor motor trips after ten seconds\n"
             "press Send\n"
             "wait-for AI: Check fuse F3\n");
    const auto doc = LayoutShowing("AI: Check fuse F3");
    const auto png = Capture("main");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

TEST_P(WindowShot, CameraScreenWithZoomFitsTheWindow) {
    for (const char* tool : {"convert"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    StartApp("camera",
             "press I agree\n"
             "press Take image\n"
             "press Zoom in\n"
             "wait-for Zoom 1.5x\n",
             CameraPicture());
    const auto doc = LayoutShowing("Zoom 1.5x");
    const auto png = Capture("camera");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

TEST_P(WindowShot, MachinePickerFitsTheWindow) {
    StartApp("picker", "press I agree\n", {}, historyService.Url());
    const auto doc = LayoutShowing("Robot Cell 12");
    const auto png = Capture("picker");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

TEST_P(WindowShot, MarkupScreenWithRingsFitsTheWindow) {
    for (const char* tool : {"convert"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    StartApp("markup",
             "press I agree\n"
             "press Take image\n"
             "press Capture\n"
             "type Which fuse trips?\n"
             "press Send\n"
             "wait-for 1: fuse F3\n",
             CameraPicture());
    const auto doc = LayoutShowing("1: fuse F3");
    const auto png = Capture("markup");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

TEST_P(WindowShot, NewMachineFormFitsTheWindow) {
    StartApp("new-machine", "press I agree\npress New machine\ntype Line 8 Palletizer\n", {}, historyService.Url());
    const auto doc = LayoutShowing("Line 8 Palletizer");
    const auto png = Capture("new-machine");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowShot, testing::Values(Size{1080, 2400}, Size{854, 480}),
                         [](const auto& info) { return "Screen" + info.param.Name(); });

}  // namespace
}  // namespace tarvex
