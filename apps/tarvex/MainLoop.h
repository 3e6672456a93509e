#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace tarvex {

class CurlWeb;
class DiagnosticLog;
class FramePacer;
class HostScreen;
class LoopHost;
class Scheduler;
class ScriptRunner;
class ScriptStream;
class ScriptedGui;
class SignalWatch;
class SteadyClock;
class TarvexApp;

// What the loop drives; main owns every part and keeps it alive past Run.
struct LoopParts {
    SteadyClock& clock;
    FramePacer& pacer;  // the web's finished transfers wake it
    CurlWeb& web;
    Scheduler& scheduler;
    TarvexApp& app;
    LoopHost& host;
    HostScreen& screen;
    ScriptedGui& gui;
    SignalWatch& signals;
    DiagnosticLog& log;
    // Seconds until something the app reads off the platform each frame
    // changes by itself (speech that ends; 0 for a live picture); none: never.
    std::function<double()> platformChange;
    ScriptRunner* script = nullptr;       // none without --script
    ScriptStream* scriptInput = nullptr;  // the lines still to come, for --script -
    std::filesystem::path layoutFile;     // empty: no layout file
    std::ostream* out = nullptr;          // printed screens
    std::ostream* err = nullptr;          // script failures
};

// The desktop host's loop. Start-up once, then per frame: sample the clock,
// move the web transfers, resume the waiting routines, the app's frame tick,
// the window's own events (close, focus, minimise), the GUI events, the
// printed screen and layout file, the script. Between frames it sleeps until
// the next one is due (a routine's timer, the caret's blink) or input or
// another thread's finished work wakes it. It ends on a quit by the app,
// the window, a signal or the script; then the quit handler runs and the end
// request it sends gets what is left of the close time, the window drawing on.
// An end asked for while the app's close routine runs waits for that routine,
// which ends the session itself and quits.
class MainLoop {
public:
    // Closing never takes longer, from the moment the end is asked for.
    static constexpr double CloseSeconds = 3.0;
    static constexpr int BadScriptStatus = 2;
    static constexpr int ScriptFailedStatus = 3;

    explicit MainLoop(LoopParts parts) : parts(parts) {}

    // Runs until the app ends; the process exit status.
    int Run();

private:
    void Frame();
    double SecondsToNextFrame();
    void WindowEvents();
    void DrawGui();
    void Show();
    void StepScript();
    bool ReadScript();
    bool Ended();
    int Finish();

    LoopParts parts;
    bool ending = false;  // asked for by the window, the script or the loop
    std::optional<double> endAskedAt;
    int status = 0;
    std::optional<std::string> printed;
    std::string layoutWritten;
};

}  // namespace tarvex
