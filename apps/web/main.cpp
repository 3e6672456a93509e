// The browser edition of Tarvex: makes the browser's adapters, hands them to
// the controller and runs one frame per animation frame. The page reaches it
// through window.tarvex (tarvex-page.js), which runs the desktop's script
// commands and reads the screen as the desktop's headless mode prints it.

#include <emscripten/emscripten.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "LayoutFile.h"
#include "Script.h"
#include "ScriptRunner.h"
#include "ScriptedGlasses.h"
#include "ScriptedGui.h"
#include "ScriptedNetwork.h"
#include "app/TarvexApp.h"
#include "platform/Task.h"
#include "platform/desktop/glasses/NoGlassesVoice.h"
#include "platform/desktop/gui/ImGuiGui.h"
#include "platform/desktop/jpeg/TurboJpegEncoder.h"
#include "platform/desktop/keyboard/NoKeyboard.h"
#include "platform/desktop/system/SteadyClock.h"
#include "platform/web/BrowserCamera.h"
#include "platform/web/BrowserSystem.h"
#include "platform/web/CanvasWindow.h"
#include "platform/web/ConsoleLog.h"
#include "platform/web/StoragePrefs.h"
#include "platform/web/WebAudioTts.h"
#include "platform/web/WorkerGlassesVoice.h"
#include "platform/web/WorkerSpeechRecognizer.h"
#include "platform/web/XhrWeb.h"
#include "service/ServerClient.h"

namespace tarvex {
namespace {

// Where the page keeps the key a pairing link gave this browser.
constexpr std::string_view AppKeyPref = "app-key";
constexpr int SettleFrames = 2;
constexpr double RestAfterSeconds = 1.0;
constexpr int RestingFrameMilliseconds = 66;

// clang-format off
EM_JS(char*, PageOrigin, (), {
    const text = location.origin;
    const bytes = lengthBytesUTF8(text) + 1;
    const out = _malloc(bytes);
    stringToUTF8(text, out, bytes);
    return out;
});

EM_JS(void, SettleRun, (int id, int ok, const char* text), {
    if (Module.tarvexSettle) Module.tarvexSettle(id, !!ok, UTF8ToString(text));
});

EM_JS(int, InputWaiting, (), {
    return (Module.tarvexInput && Module.tarvexInput.length) || Module.tarvexText ? 1 : 0;
});

EM_JS(int, GlassesWanted, (), {
    return Module.tarvexGlassesWanted ? 1 : 0;
});

EM_JS(void, NoWebGl, (), {
    if (Module.onTarvexNoWebGl) Module.onTarvexNoWebGl();
});

EM_JS(void, Started, (void* edition), {
    if (Module.tarvexStarted) Module.tarvexStarted(edition);
});
// clang-format on

AppSecrets PageSecrets(const Prefs& prefs) {
    char* origin = PageOrigin();
    AppSecrets secrets{origin, prefs.Get(AppKeyPref), std::nullopt};
    std::free(origin);
    return secrets;
}

// Every adapter and the controller, alive for as long as the page.
class WebEdition {
public:
    // The window's WebGL2 context must be open: the ImGui adapter binds to it at once.
    explicit WebEdition(CanvasWindow& window)
        : web(ServerClient::MaxAnswerBytes),
          window(window),
          imgui(window, ImGuiGui::Fonts{}),
          gui(imgui),
          device(prefs, BuildVersion()),
          network(browserNetwork),
          glassesService(GlassesWanted() ? std::unique_ptr<GlassesVoice>(std::make_unique<WorkerGlassesVoice>(tts))
                                         : std::make_unique<NoGlassesVoice>()),
          glasses(*glassesService),
          scheduler(clock, log) {}

    void Start() {
        app = std::make_unique<TarvexApp>(Platform{clock, scheduler, web, prefs, network, device, log, host, guids,
                                                   recognizer, permissions, tts, gui, keyboard, camera, jpeg, glasses},
                                          PageSecrets(prefs));
        clock.Sample();
        app->Start();
    }

    void Frame() {
        if (ended) return;
        clock.Sample();
        Pace();
        // One bad frame is logged and the next one starts clean.
        try {
            scheduler.Tick();
            app->Frame();
            PageEvents();
            Draw();
            StepScripts();
        } catch (const std::exception& e) {
            log.Error(std::string("Frame failed: ") + e.what());
        }
        EndIfAsked();
    }

    // A script line from the page; settled through the page's callback.
    void Run(int id, std::string_view line) {
        ParsedLine parsed = ParseScriptLine(line, ++lines);
        if (parsed.error) return SettleRun(id, 0, parsed.error->c_str());
        if (!parsed.command) return SettleRun(id, 1, "");
        if (!script) NewScript();
        script->Add({std::move(*parsed.command)});
        runs.push_back({id, ++given});
    }

    const std::string& Screen() {
        screenText = gui.Dump();
        return screenText;
    }

    // The controls with their rectangles in canvas pixels, as the desktop's --dump-layout writes them.
    const std::string& Layout() {
        screenText = LayoutJson(gui.ScreenWidth(), gui.ScreenHeight(), gui.Screen());
        return screenText;
    }

private:
    struct PendingRun {
        int id;
        std::size_t command;  // settled once this many commands took effect
    };

    void PageEvents() {
        const CanvasWindow::Input in = window.PumpEvents();
        pointer = in.pointer;
        if (in.any) {
            settle = SettleFrames;
            activeAt = clock.Now();
        }
        if (in.hidden) {
            app->OnFocus(!*in.hidden);
            app->OnPause(*in.hidden);
        }
    }

    // Without input for a second the app runs 15 frames a second off a
    // timer instead of every display frame (a caret still blinks, an answer
    // still shows within 70 ms), which keeps an idle tab from using a phone's
    // battery; a touch, a key or a script command brings the display's rate
    // back at the next frame.
    void Pace() {
        const bool quiet = !InputWaiting() && runs.empty() && clock.Now() - activeAt >= RestAfterSeconds;
        if (quiet == resting) return;
        resting = quiet;
        if (resting)
            emscripten_set_main_loop_timing(EM_TIMING_SETTIMEOUT, RestingFrameMilliseconds);
        else
            emscripten_set_main_loop_timing(EM_TIMING_RAF, 1);
    }

    void Draw() {
        const bool forced = settle > 0;
        imgui.Frame(
            pointer,
            [this] {
                gui.BeginEvent();
                app->OnGuiEvent();
                gui.EndEvent();
            },
            forced ? ImGuiGui::Render::Always : ImGuiGui::Render::IfChanged);
        pointer.clear();
        if (forced) --settle;
        // Only input needs ImGui's settling frames (hover and focus follow it by
        // a frame); a change of the app's own, such as the caret's blink, is
        // drawn once: under a phone's GPU as under software GL, each frame drawn costs.
        window.FollowTextFocus();
    }

    void NewScript() {
        script.emplace(std::vector<ScriptCommand>{}, gui, network, glasses);
        script->AwaitMore();
        given = 0;
    }

    void StepScripts() {
        if (!script) return;
        const ScriptRunner::State state = script->Step(clock.Now());
        while (!runs.empty() && runs.front().command <= script->Completed()) {
            SettleRun(runs.front().id, 1, "");
            runs.pop_front();
        }
        if (state == ScriptRunner::State::Quit) quitAsked = true;
        if (state != ScriptRunner::State::Failed) return;
        // As the desktop reports a failed script: the line and what it waited for.
        const std::string failure = script->Failure();
        for (const PendingRun& run : runs) SettleRun(run.id, 0, failure.c_str());
        runs.clear();
        script.reset();
    }

    // The page cannot close its tab: the quit handler sends the end request
    // (the browser carries it on by itself), the app stops and the page shows
    // its closing screen. A script's quit waits for a close routine that runs,
    // which ends the session itself and quits.
    void EndIfAsked() {
        if (quitAsked && !app->closing && !host.QuitRequested()) host.Quit();
        if (!host.QuitRequested()) return;
        app->OnQuit();
        ended = true;
        emscripten_cancel_main_loop();
    }

    SteadyClock clock;
    ConsoleLog log;
    StoragePrefs prefs;
    XhrWeb web;
    CanvasWindow& window;
    ImGuiGui imgui;
    ScriptedGui gui;
    BrowserDeviceInfo device;
    BrowserNetwork browserNetwork;
    ScriptedNetwork network;
    BrowserHost host;
    CryptoGuidSource guids;
    WorkerSpeechPlatform recognizer;
    BrowserPermissions permissions;
    WebAudioTts tts;
    NoKeyboard keyboard;  // the page's hidden text box brings up the phone's keyboard (CanvasWindow)
    BrowserCamera camera;
    TurboJpegEncoder jpeg;
    std::unique_ptr<GlassesVoice> glassesService;
    ScriptedGlasses glasses;
    Scheduler scheduler;
    std::unique_ptr<TarvexApp> app;

    std::vector<GuiEvent> pointer;
    int settle = SettleFrames;
    std::optional<ScriptRunner> script;
    std::deque<PendingRun> runs;
    std::size_t given = 0;
    int lines = 0;
    std::string screenText;
    bool quitAsked = false;
    double activeAt = 0;
    bool resting = false;
    bool ended = false;
};

void OneFrame(void* edition) { static_cast<WebEdition*>(edition)->Frame(); }

}  // namespace
}  // namespace tarvex

extern "C" {

EMSCRIPTEN_KEEPALIVE void tarvex_run(void* edition, int id, const char* line) {
    static_cast<tarvex::WebEdition*>(edition)->Run(id, line);
}

EMSCRIPTEN_KEEPALIVE const char* tarvex_screen(void* edition) {
    return static_cast<tarvex::WebEdition*>(edition)->Screen().c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tarvex_layout(void* edition) {
    return static_cast<tarvex::WebEdition*>(edition)->Layout().c_str();
}

}  // extern "C"

int main() {
    // Both live as long as the page: the browser ends the program with it.
    auto* window = new tarvex::CanvasWindow();
    if (!window->Open()) {
        tarvex::ConsoleLog().Error("This browser gives no WebGL2: Tarvex cannot draw here.");
        tarvex::NoWebGl();
        return 1;
    }
    auto* edition = new tarvex::WebEdition(*window);
    edition->Start();
    tarvex::Started(edition);
    emscripten_set_main_loop_arg(tarvex::OneFrame, edition, 0, false);
    return 0;
}
