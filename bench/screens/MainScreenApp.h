#pragma once

// The controller over fakes on the main screen, with a conversation of
// long lines, drawn through a GUI harness: shared by the screens bench and
// the browser edition's bench, which builds the same frame natively and in
// WebAssembly.
#include <functional>
#include <memory>
#include <string>

#include "app/TarvexApp.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDeviceInfo.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeGlassesVoice.h"
#include "fakes/FakeGuidSource.h"
#include "fakes/FakeHost.h"
#include "fakes/FakeJpegEncoder.h"
#include "fakes/FakeKeyboard.h"
#include "fakes/FakeNetwork.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePrefs.h"
#include "fakes/FakeSpeechRecognizer.h"
#include "fakes/FakeTtsEngine.h"
#include "fakes/FakeWeb.h"
#include "platform/Task.h"
#include "platform/desktop/gui/DrawListRenderer.h"
#include "platform/desktop/gui/ImGuiGui.h"
#include "platform/gui/GuiRecorder.h"

namespace tarvex {

// A Gui and the way its host runs the GUI events of one frame. The recorder
// gets a layout and a repaint event; the ImGui adapter runs its own frame
// (layout, then the repaint that builds the draw lists) with no renderer
// behind it, so the figure is the toolkit's work plus the app's.
struct RecorderHarness {
    Gui& Target() { return gui; }
    void RunFrame(const std::function<void()>& onGui) {
        gui.BeginEvent(GuiEventType::Layout);
        onGui();
        gui.BeginEvent(GuiEventType::Repaint);
        onGui();
    }

    GuiRecorder gui;
};

struct ImGuiHarness {
    Gui& Target() { return gui; }
    void RunFrame(const std::function<void()>& onGui) { gui.Frame({}, onGui); }

    DrawListRenderer renderer{1280, 720};
    ImGuiGui gui{renderer, ImGuiGui::Fonts{}};
};

// An answer of the usual length, so every line wraps over several rows.
std::string LongLine(int i) {
    std::string line = "AI: Step " + std::to_string(i) + ": ";
    while (line.size() < 320) line += "check the 24VDC supply at TB2-14 against the drawing before the next test; ";
    return line;
}

// The controller over fakes, connected, on the main screen. `Speech`: the
// recognizer platform, the fake's by default (which runs a thread of its own).
template <class Harness, class Speech = FakeSpeechRecognizer>
class MainScreenApp {
public:
    explicit MainScreenApp(int lines) {
        prefs.values["agreementVersion"] = "2026-11-25";
        prefs.values["agreementSentFor"] = "device-1-commercial|2026-11-25";
        web.Respond(200, R"({"company":"Acme"})");
        Platform platform{clock,  *scheduler, web,        prefs,       network, device,           diag,
                          host,   guids,      recognizer, permissions, tts,     harness.Target(), keyboard,
                          camera, jpeg,       glasses};
        app = std::make_unique<TarvexApp>(platform, AppSecrets{"https://svc.test", std::string(64, 'a'), {}});
        app->Start();
        Tick();
        app->DismissSafety();
        for (int i = 0; i < lines; ++i) app->AddLog(LongLine(i));
        app->message = "the conveyor stops after a few seconds";
        Frame();
    }
    ~MainScreenApp() {
        scheduler.reset();
        app.reset();
    }

    void Frame() {
        Tick();
        harness.RunFrame([this] { app->OnGuiEvent(); });
    }

private:
    void Tick() {
        clock.Advance(1.0 / 60);
        scheduler->Tick();
        app->Frame();
    }

    FakeClock clock;
    FakeDiagnosticLog diag;
    FakeWeb web;
    FakePrefs prefs;
    FakeNetwork network;
    FakeDeviceInfo device;
    FakeHost host;
    FakeGuidSource guids;
    Speech recognizer;
    FakePermissions permissions;
    FakeTtsEngine tts;
    FakeKeyboard keyboard;
    FakeCameraSource camera;
    FakeJpegEncoder jpeg;
    FakeGlassesVoice glasses;
    Harness harness;
    std::unique_ptr<Scheduler> scheduler = std::make_unique<Scheduler>(clock, diag);
    std::unique_ptr<TarvexApp> app;
};

}  // namespace tarvex
