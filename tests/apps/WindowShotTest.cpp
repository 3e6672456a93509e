/*
 * Runs the real app once per screen size against a private X server, and checks both the layout
 * the app dumps as JSON and a screenshot of the display. The fixture starts the server, hands its
 * display name to the app, feeds the app a script and points it at a scripted service. A test then
 * waits for a given text in the dumped layout, captures the screen, ends the app, and only then
 * judges the saved layout and picture. The capture has to come before the app is ended, because
 * afterwards its window is gone from the display.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cctype>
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
    // Options already in the environment stay in front, so "a=1" becomes "a=1:detect_leaks=0". The
    // new option comes last because the sanitizer lets a later setting override an earlier one. An
    // unset or empty variable gives the option alone, without a leading colon.
    return std::string(current && *current ? std::string(current) + ":" : "") + "detect_leaks=0";
}

// Looks for an executable of this name in each PATH directory, in order. Empty entries are
// skipped, and with PATH unset the answer is false.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // A string stream cannot be built from a null pointer, so an unset PATH is turned into an
    // empty text first.
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// A file that cannot be opened gives an empty string, not an error. LayoutShowing relies on this
// while the app has not yet written its layout.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One test parameter. Name() gives the "1280x720" form that the X server, the app's --screen
// option, the picture file names and the test names all share, so changing its format affects all
// four.
struct Size {
    int width;
    int height;
    std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// googletest finds this function by argument lookup, so it must stay in the namespace of Size.
// Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Size& s, std::ostream* os) { *os << s.Name(); }

// googletest builds a new fixture object for each test and size, so each run has its own server,
// scripted services and temporary directory.
class WindowShot : public testing::TestWithParam<Size> {
protected:
    void SetUp() override {
        // A skip here returns from SetUp and the test body does not run, but TearDown still does,
        // with dir empty and no processes started. The tool "convert" is not in this list because
        // only the tests that draw a camera picture need it; they check for it themselves.
        for (const char* tool : {"Xvfb", "import", "identify"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        // mkdtemp writes the chosen name over the six X characters in place, so the pattern must
        // be a writable string and not a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-shot-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        // A failed assertion in StartServer is fatal, and googletest then leaves out the test
        // body, so no app is started without a display.
        StartServer();
    }
    void TearDown() override {
        // The app goes before the server it draws on, and both go before the directory that holds
        // their own folders. Resetting an empty pointer does nothing, which covers a skipped
        // SetUp.
        app.reset();
        xvfb.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // A private X server of exactly the screen size; it names its display once it accepts clients.
    void StartServer() {
        const Size s = GetParam();
        // With -displayfd the server picks a free display number itself and writes it to
        // descriptor 1, its standard output. Tests running side by side therefore do not compete
        // for a fixed number. The screen argument ends in the colour depth, as in "1280x720x24".
        xvfb = std::make_unique<ChildProcess>(ChildProcess::Setup{
            .args = {"Xvfb", "-displayfd", "1", "-screen", "0", s.Name() + "x24", "-nolisten", "tcp"},
            .env = {},
            .input = "",
            .dir = dir / "xvfb"});
        // Waiting for the newline, not just for some output, makes sure the whole number has
        // arrived; a first read could hold only part of it.
        ASSERT_TRUE(WaitUntil([&] { return xvfb->Out().find('\n') != std::string::npos; }, StartLimit))
            << "Xvfb did not start: " << xvfb->Err();
        // The output "99\n" becomes the display name ":99".
        display = ":" + xvfb->Out().substr(0, xvfb->Out().find('\n'));
    }

    void StartApp(const std::string& name, const std::string& script, std::vector<std::string> more = {},
                  const std::string& url = "") {
        // The name keeps the layout file, data directory and process directory of this start apart
        // from others in the same temporary directory. An empty url selects the default service.
        // This method also sets the layout path, so it must run before LayoutShowing.
        const Size s = GetParam();
        layout = dir / (name + "-layout.json");
        std::vector<std::string> args{
            TARVEX_EXE,      "--screen",     s.Name(), "--server-url", url.empty() ? service.Url() : url,
            "--dump-layout", layout.string()};
        args.insert(args.end(), more.begin(), more.end());
        // The "-" goes with the .input field below, which carries the script text. With an empty
        // script the option is left out, and the app simply stays on its first screen.
        if (!script.empty()) args.insert(args.end(), {"--script", "-"});
        // The data directory lies in the test's own temporary directory, so nothing saved by an
        // earlier test can change which screen comes up first. That is why the scripts that go
        // further begin by accepting the terms.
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
                // The last argument turns parse exceptions off. A missing or half-written file
                // gives a discarded value, which counts as "not yet", and the next round reads the
                // file again.
                doc = nlohmann::json::parse(ReadFile(layout), nullptr, false);
                if (doc.is_discarded() || !doc.contains("controls")) return false;
                for (const auto& c : doc["controls"])
                    if (c["text"].get<std::string>().find(text) != std::string::npos) return true;
                return false;
            },
            StartLimit);
        // ASSERT cannot be used in a function that returns a value, so a timeout is recorded as a
        // failure and the test goes on.
        EXPECT_TRUE(shown) << "no \"" << text << "\" on screen; app said: " << app->Err();
        return doc;
    }

    std::filesystem::path Capture(const std::string& name) {
        // The pictures go outside the temporary directory, so TearDown does not delete them. A
        // later run with the same name and size, such as tarvex-main-1280x720.png, writes to the
        // same path.
        std::filesystem::create_directories(TARVEX_SHOT_DIR);
        const auto png = std::filesystem::path(TARVEX_SHOT_DIR) / ("tarvex-" + name + "-" + GetParam().Name() + ".png");
        // The root window covers the whole virtual screen, which has exactly the tested size. This
        // is what lets ExpectPicture compare the picture's width and height with the parameter.
        EXPECT_EQ(RunQuietly({"import", "-display", display, "-window", "root", png.string()}, StartLimit), 0);
        return png;
    }

    void Quit() {
        // SIGTERM is 15, so the expected status is 143, the shell's way of reporting an end by
        // that signal. An app that had already ended with some other status fails here, so this
        // also shows that it lived through the script and the capture.
        app->Signal(SIGTERM);
        EXPECT_EQ(app->Wait(StartLimit), 128 + SIGTERM) << app->Err();
    }

    // A camera picture: a landscape frame as the sensor gives it, turned upright by the app.
    std::vector<std::string> CameraPicture() {
        // The frame is 1920x1080 and is passed with a rotation of 90, so the upright picture is
        // 1080 wide and 1920 high. Callers check beforehand that "convert" is installed.
        const std::string file = (dir / "frame.png").string();
        EXPECT_EQ(RunQuietly({"convert", "-size", "1920x1080", "-define", "gradient:angle=30", "gradient:navy-orange",
                              "-fill", "white", "-draw", "rectangle 700,300 1000,700", "-fill", "red", "-draw",
                              "circle 1400,500 1400,640", file},
                             StartLimit),
                  0);
        return {"--camera", file, "--camera-rotation", "90"};
    }

    // A control panel crowded the way real ones are: a drive's fault code on a
    // dark display, a breaker's printed label, a red E-stop on yellow, white
    // and black areas. The marks point at what a technician has to read.
    std::vector<std::string> PanelPicture() {
        const std::string file = (dir / "panel.png").string();
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
        // The arguments are drawn in order: a -fill, -font or -pointsize holds until the next one,
        // and later shapes cover earlier ones. The marks of panelService are placed on these
        // shapes, so moving a shape means moving its mark too.
        std::vector<std::string> args{"convert",   "-size",
                                      "1600x1200", "xc:#7a7f85",
                                      "-fill",     "#3a3d40",
                                      "-draw",     "rectangle 60,520 1540,560",
                                      "-draw",     "rectangle 60,1020 1540,1060",
                                      "-fill",     "#e8e8e8"};
        // Draws seven light blocks, from x = 100 to x = 580, each 60 wide with a gap of 20.
        for (int x = 100; x <= 580; x += 80)
            args.insert(args.end(),
                        {"-draw", "rectangle " + std::to_string(x) + ",440 " + std::to_string(x + 60) + ",640"});
        // The yellow disc of radius 140 must come before the red one of radius 100 on the same
        // centre, or it would cover it. The output file has to stay the last argument.
        args.insert(args.end(), {"-fill",
                                 "#202020",
                                 "-draw",
                                 "rectangle 300,220 620,380",
                                 "-fill",
                                 "#ff2a1a",
                                 "-font",
                                 font,
                                 "-pointsize",
                                 "84",
                                 "-annotate",
                                 "+318+330",
                                 "F0021",
                                 "-fill",
                                 "white",
                                 "-draw",
                                 "rectangle 980,330 1360,440",
                                 "-fill",
                                 "black",
                                 "-pointsize",
                                 "52",
                                 "-annotate",
                                 "+1000+405",
                                 "16A trip: 2 s",
                                 "-fill",
                                 "#f2d200",
                                 "-draw",
                                 "circle 1250,900 1250,760",
                                 "-fill",
                                 "#d8141c",
                                 "-draw",
                                 "circle 1250,900 1250,800",
                                 "-fill",
                                 "white",
                                 "-draw",
                                 "rectangle 1380,40 1580,200",
                                 "-fill",
                                 "black",
                                 "-pointsize",
                                 "30",
                                 "-annotate",
                                 "+1395+130",
                                 "QF1 ON",
                                 "-fill",
                                 "black",
                                 "-draw",
                                 "rectangle 60,720 700,980",
                                 "-fill",
                                 "#40ff40",
                                 "-pointsize",
                                 "40",
                                 "-annotate",
                                 "+90+800",
                                 "RUN  24V OK",
                                 "-fill",
                                 "white",
                                 "-annotate",
                                 "+90+880",
                                 "K1 K2 K3",
                                 file});
        EXPECT_EQ(RunQuietly(args, StartLimit), 0);
        return {"--camera", file};
    }

    ScriptedService service{
        "Check fuse F3 on the conveyor.",
        {{{"x", 300}, {"y", 250}, {"label", "fuse F3"}}, {{"x", 720}, {"y", 640}, {"label", "relay K1"}}}};
    // A company with machine history on and more machines than the picker's screen holds.
    ScriptedService historyService{
        "Check the press clutch.", nullptr,
        std::vector<std::string>{"Press 4", "Conveyor 2", "Line 7 Palletizer", "Lathe 1", "Lathe 2", "Mill 3",
                                 "Compressor", "Boiler", "Packer 5", "Wrapper 6", "Chiller", "Robot Cell 12"}};
    // History on, as the demo company has it, and an answer of several sentences.
    ScriptedService longAnswerService{
        "Lock out the press first. Then check the clutch air pressure at the regulator: it should read 5.5 bar. "
        "If it is low, look for a leak at the rotary union and the quick exhaust valve. If the pressure is right, "
        "measure the clutch valve coil: about 24 V while the press is told to run, and 60 ohms across the coil "
        "when it is locked out.",
        nullptr, std::vector<std::string>{"Press 4", "Conveyor 2"}};
    // Mark positions are thousandths of the picture's width and height. On the 1600x1200 panel, x
    // 287 and y 250 give 459 and 300, the middle of the dark display drawn from 300,220 to
    // 620,380. The E-stop's 781 and 750 give 1250 and 900, the centre of its discs.
    ScriptedService panelService{"Read the drive's fault code first.",
                                 {{{"x", 287}, {"y", 250}, {"label", "drive fault"}},
                                  {{"x", 731}, {"y", 321}, {"label", "breaker setting"}},
                                  {{"x", 781}, {"y", 750}, {"label", "E-stop"}},
                                  {{"x", 925}, {"y", 100}, {"label", "main switch"}},
                                  {{"x", 94}, {"y", 725}, {"label", "relays"}}}};
    // Stays empty until the tool checks in SetUp have passed; TearDown uses that to tell whether
    // there is anything to delete.
    std::filesystem::path dir;
    std::unique_ptr<ChildProcess> xvfb;
    std::unique_ptr<ChildProcess> app;
    std::string display;
    // The file the running app dumps its layout to. StartApp sets it and LayoutShowing polls it.
    std::filesystem::path layout;
};

// Width, height and number of distinct colours of the picture.
std::vector<long> Measure(const std::filesystem::path& png) {
    // The format prints three numbers, such as "1280 720 5000". The tool gets a working directory
    // beside the picture, which is removed once it has ended and its output has been read.
    ChildProcess identify({.args = {"identify", "-format", "%w %h %k", png.string()},
                           .env = {},
                           .input = "",
                           .dir = png.parent_path() / (png.stem().string() + "-identify")});
    EXPECT_EQ(identify.Wait(StartLimit), 0) << identify.Err();
    std::istringstream in(identify.Out());
    // The zeros remain if the output holds no numbers, so a picture that could not be read fails
    // the size and colour checks in ExpectPicture.
    std::vector<long> values(3, 0);
    in >> values[0] >> values[1] >> values[2];
    std::filesystem::remove_all(png.parent_path() / (png.stem().string() + "-identify"));
    return values;
}

bool Inside(const nlohmann::json& r, double left, double top, double right, double bottom) {
    constexpr double Slack = 1;  // rounding of fractional layout positions
    // Reads the box as a corner plus a size. With the slack of 1, a left edge at -0.6 still counts
    // as inside a window that starts at 0, while -1.5 does not.
    const double x = r["x"], y = r["y"], w = r["w"], h = r["h"];
    return x >= left - Slack && y >= top - Slack && x + w <= right + Slack && y + h <= bottom + Slack;
}

// Every control lies in the window; one in a scroll view lies within the
// view's width (it scrolls only up and down) and the view in the window.
void ExpectFits(const nlohmann::json& doc, const Size& size) {
    EXPECT_EQ(doc["width"], size.width);
    EXPECT_EQ(doc["height"], size.height);
    // Without this an empty list would pass, since the loop below would have nothing to check.
    ASSERT_FALSE(doc["controls"].empty());
    for (const auto& c : doc["controls"]) {
        SCOPED_TRACE(c.dump().substr(0, 160));
        // Controls marked as rotated are left out of both the size and the position checks.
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
        // The huge top and bottom limits switch off the vertical check, because a control in a
        // scroll view may lie far above or below the visible part.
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
    // LayoutShowing has seen the answer in the dump, and the dump is written after its frame is on
    // screen, so the capture shows the answer too.
    const auto png = Capture("main");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

// The answer is what the technician came for: on a short screen it gets at
// least the room of the question box above it.
TEST_P(WindowShot, MainScreenWithHistoryLeavesTheAnswerRoom) {
    StartApp("answer",
             "accept\n"
             "press Press 4\n"
             "type The press clutch slips\n"
             "press Send\n"
             "wait-for AI: Lock out\n",
             {}, longAnswerService.Url());
    const auto doc = LayoutShowing("AI: Lock out");
    const auto png = Capture("answer");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
    double box = 0, conversation = 0;
    for (const auto& c : doc["controls"]) {
        if (c["kind"] == "textArea") box = c["h"];
        // The height taken is that of the scroll view around the answer, not of the answer itself:
        // a long text can be taller than the part of it that is visible.
        if (c.contains("view") && c["text"].get<std::string>().starts_with("AI: Lock out"))
            conversation = c["view"]["h"];
    }
    // If no text area were found, box would stay 0 and the next comparison would hold for any
    // height. A missing answer leaves conversation at 0 and fails that comparison.
    EXPECT_GT(box, 0);
    EXPECT_GE(conversation, box);
}

// An image attached after an answer takes no room from it: the answer's
// first lines stay in view and every button stays in the window.
TEST_P(WindowShot, MainScreenWithAnImageAttachedKeepsTheAnswerInView) {
    // Skipping inside a test returns from its body at once; TearDown still ends the server and
    // removes the directory.
    for (const char* tool : {"convert"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    StartApp("attached",
             "accept\n"
             "press Press 4\n"
             "type The press clutch slips\n"
             "press Send\n"
             "wait-for AI: Lock out\n"
             "press Take image\n"
             "press Capture\n",
             CameraPicture(), longAnswerService.Url());
    const auto doc = LayoutShowing("Image ready");
    const auto png = Capture("attached");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
    bool answerInView = false;
    for (const auto& c : doc["controls"]) {
        if (!c.contains("view") || !c["text"].get<std::string>().starts_with("AI: Lock out")) continue;
        // An answer scrolled up by 40 has its top 40 above the view's top and fails; 1 is allowed
        // for rounding. The view must also be at least 3 * 1.2 * 18 = 64.8 high, which is three
        // lines of size 18 at a line height of 1.2.
        const double top = c["y"], viewTop = c["view"]["y"], viewHeight = c["view"]["h"];
        // Three lines of the smallest text the screens use.
        answerInView = top >= viewTop - 1 && viewHeight >= 3 * 1.2 * 18;
    }
    EXPECT_TRUE(answerInView) << doc.dump().substr(0, 4000);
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
    // This is the last of the twelve names, so finding it shows that the whole list was laid out.
    // It may lie below the view's lower edge, which ExpectFits permits for controls in a scroll
    // view.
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
    // The text joins the number of the service's first mark with its label, so it appears only
    // once the answer's marks have reached the screen.
    const auto doc = LayoutShowing("1: fuse F3");
    const auto png = Capture("markup");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

// The numbers stay off the rings and so off what they point at; the pictures
// are for the eye: rings show on the red stop, the white labels and the black display.
TEST_P(WindowShot, MarksOnABusyPanelLeaveWhatTheyPointAtReadable) {
    for (const char* tool : {"convert"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    StartApp("panel",
             "accept\n"
             "press Take image\n"
             "press Capture\n"
             "type What tripped?\n"
             "press Send\n"
             "wait-for 1: drive fault\n",
             PanelPicture(), panelService.Url());
    const auto doc = LayoutShowing("1: drive fault");
    const auto png = Capture("panel");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
    std::vector<nlohmann::json> rings, badges;
    for (const auto& c : doc["controls"]) {
        // Rings are told from other textures by shape and size: square and less than 300 wide. A
        // change to the ring size has to keep within that limit.
        if (c["kind"] == "texture" && c["w"] == c["h"] && c["w"].get<double>() < 300) rings.push_back(c);
        const std::string text = c["text"];
        // A badge is an absolutely placed label of exactly one digit, which leaves out list
        // entries such as "1: drive fault". The test therefore works for at most nine marks.
        if (c["kind"] == "label" && c["absolute"] && text.size() == 1 && std::isdigit(text[0])) badges.push_back(c);
    }
    // Five is the number of marks in panelService. With fewer found, the loop below would pass
    // without comparing every pair.
    ASSERT_EQ(rings.size(), 5u);
    ASSERT_EQ(badges.size(), 5u);
    for (const auto& badge : badges)
        for (const auto& ring : rings) {
            const double bx = badge["x"], by = badge["y"], bw = badge["w"], bh = badge["h"];
            const double rx = ring["x"], ry = ring["y"], rw = ring["w"], rh = ring["h"];
            // Two boxes overlap only if they do so both across and down. The 0.5 forgives half a
            // pixel: for a ring ending at x = 140, a badge starting at 139.5 is clear, while one
            // at 139 overlaps if their heights meet as well. The ring counts as its full square,
            // corners included.
            EXPECT_FALSE(bx + 0.5 < rx + rw && rx + 0.5 < bx + bw && by + 0.5 < ry + rh && ry + 0.5 < by + bh)
                << "badge " << badge.dump() << " over ring " << ring.dump();
        }
}

TEST_P(WindowShot, NewMachineFormFitsTheWindow) {
    StartApp("new-machine", "press I agree\npress New machine\ntype Line 8 Palletizer\n", {}, historyService.Url());
    const auto doc = LayoutShowing("Line 8 Palletizer");
    const auto png = Capture("new-machine");
    Quit();
    ExpectFits(doc, GetParam());
    ExpectPicture(png, GetParam());
}

// Each size runs all nine tests. The suffix, such as Screen1280x720, must be unique and hold only
// letters, digits and underscores, as googletest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Screens, WindowShot,
                         testing::Values(Size{1080, 2400}, Size{1280, 720}, Size{854, 480}, Size{640, 360}),
                         [](const auto& info) { return "Screen" + info.param.Name(); });

}  // namespace
}  // namespace tarvex
