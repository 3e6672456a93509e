#include "MainLoop.h"

#include <exception>
#include <limits>
#include <ostream>

#include "FrameDue.h"
#include "FramePacer.h"
#include "HostScreen.h"
#include "LayoutFile.h"
#include "Script.h"
#include "ScriptRunner.h"
#include "ScriptedGui.h"
#include "SignalWatch.h"
#include "app/TarvexApp.h"
#include "platform/DiagnosticLog.h"
#include "platform/Task.h"
#include "platform/desktop/system/LoopHost.h"
#include "platform/desktop/system/SteadyClock.h"
#include "platform/desktop/web/CurlWeb.h"

namespace tarvex {

int MainLoop::Run() {
    parts.clock.Sample();
    parts.pacer.SleepIn(parts.screen.Sleeper());
    parts.signals.WakeOnArrival([&pacer = parts.pacer] { pacer.Wake(); });
    parts.app.Start();
    while (true) {
        // One bad frame is logged and the next one starts clean.
        try {
            Frame();
        } catch (const std::exception& e) {
            parts.log.Error(std::string("Frame failed: ") + e.what());
        }
        if (Ended()) break;
        parts.pacer.Wait(SecondsToNextFrame());
    }
    const int exitStatus = Finish();
    parts.signals.WakeOnArrival({});
    parts.pacer.SleepIn(nullptr);
    return exitStatus;
}

double MainLoop::SecondsToNextFrame() {
    // A script's steps and the closing are timed frame by frame.
    const bool scripted = parts.script && parts.script->Current() == ScriptRunner::State::Running;
    double others = std::numeric_limits<double>::infinity();
    if (ending || scripted)
        others = 0;
    else if (parts.platformChange)
        others = parts.platformChange();
    return tarvex::SecondsToNextFrame({.now = parts.clock.Now(),
                                       .scheduler = parts.scheduler.NextDue(),
                                       .screen = parts.screen.SecondsToChange(),
                                       .others = others});
}

bool MainLoop::Ended() {
    if (const int signal = parts.signals.Received()) {
        ending = true;
        // As a shell reports a command that a signal ended, so a caller can
        // tell an interrupted run from one that went through.
        if (status == 0) status = 128 + signal;
    }
    if (parts.host.QuitRequested()) return true;
    if (!ending) return false;
    if (!endAskedAt) endAskedAt = parts.clock.Now();
    // The close routine is ending the session: quitting now would end it a
    // second time. It quits by itself within its 3 s; this is only a backstop.
    return !parts.app.closing || parts.clock.Now() - *endAskedAt >= CloseSeconds;
}

void MainLoop::Frame() {
    parts.clock.Sample();
    parts.web.Poll();
    parts.scheduler.Tick();
    parts.app.Frame();
    WindowEvents();
    DrawGui();
    Show();
    StepScript();
}

void MainLoop::WindowEvents() {
    const HostScreen::Input in = parts.screen.Pump();
    if (in.focused) parts.app.OnFocus(*in.focused);
    if (in.minimized) parts.app.OnPause(*in.minimized);
    if (in.close) ending = true;
}

void MainLoop::DrawGui() {
    parts.screen.Draw([this] {
        parts.gui.BeginEvent();
        parts.app.OnGuiEvent();
        parts.gui.EndEvent();
    });
}

void MainLoop::Show() {
    if (parts.screen.Headless() && parts.out) {
        std::string dump = parts.gui.Dump();
        if (dump != printed) {
            *parts.out << "--- screen\n" << dump << std::flush;
            printed = std::move(dump);
        }
    }
    if (parts.layoutFile.empty()) return;
    std::string json = LayoutJson(parts.gui.ScreenWidth(), parts.gui.ScreenHeight(), parts.gui.Screen());
    if (json == layoutWritten) return;
    if (!WriteLayoutFile(parts.layoutFile, json)) parts.log.Warning("Cannot write " + parts.layoutFile.string());
    layoutWritten = std::move(json);
}

void MainLoop::StepScript() {
    if (!parts.script || parts.script->Current() != ScriptRunner::State::Running) return;
    if (!ReadScript()) return;
    switch (parts.script->Step(parts.clock.Now())) {
        case ScriptRunner::State::Running:
            return;
        case ScriptRunner::State::Finished:
            // A window stays for the technician; a headless run has nobody left to drive it.
            if (parts.screen.Headless()) ending = true;
            return;
        case ScriptRunner::State::Quit:
            ending = true;
            return;
        case ScriptRunner::State::Failed:
            // The buttons come first: a long text (the terms) would bury the one the script looked for.
            if (parts.err)
                *parts.err << parts.script->Failure() << "\n--- buttons\n"
                           << parts.gui.Dump(ScriptedGui::Part::Buttons) << "--- rest of the screen\n"
                           << parts.gui.Dump(ScriptedGui::Part::AllButButtons) << std::flush;
            status = ScriptFailedStatus;
            ending = true;
            return;
    }
}

// Takes the lines that arrived since the last frame; false when one was wrong.
bool MainLoop::ReadScript() {
    ScriptStream* input = parts.scriptInput;
    if (!input || input->Ended()) return true;
    ParsedScript more = input->Read();
    if (more.error) {
        if (parts.err) *parts.err << "tarvex: " << *more.error << std::endl;
        status = BadScriptStatus;
        ending = true;
        return false;
    }
    parts.script->Add(std::move(more.commands));
    if (input->Ended()) parts.script->EndOfInput();
    return true;
}

int MainLoop::Finish() {
    if (!endAskedAt) endAskedAt = parts.clock.Now();
    parts.app.OnQuit();
    // The quit handler's end request gets what is left of the close time; a
    // question still in flight does not hold the exit. The window keeps
    // drawing so that it does not look hung.
    parts.web.Poll();
    while (parts.web.DetachedInFlight() > 0 && parts.clock.Now() - *endAskedAt < CloseSeconds) {
        parts.pacer.Wait();
        parts.clock.Sample();
        parts.web.Poll();
        (void)parts.screen.Pump();
        DrawGui();
    }
    return status;
}

}  // namespace tarvex
