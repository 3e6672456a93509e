/*
 * Shows the app in a desktop window, or falls back to the headless screen when no window can be
 * had. Each frame, Pump collects the window's input and Draw hands it to the GUI adapter, with
 * Redraws deciding alongside whether a repaint is due.
 */
#include "WindowScreen.h"

#include <cstdlib>
#include <ostream>

#include "HeadlessScreen.h"
#include "Options.h"

namespace tarvex {
namespace {

// A variable that is set but empty counts as not set.
bool HasDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

// The adapter is built from the member, not from the parameter, which is already empty by then.
WindowScreen::WindowScreen(std::unique_ptr<DesktopWindow> opened)
    : window(std::move(opened)), gui(*window, ImGuiGui::Fonts{}) {}

HostScreen::Input WindowScreen::Pump() {
    DesktopWindow::Input in = window->PumpEvents();
    pointer = std::move(in.pointer);
    if (in.any) redraws.AfterEvents();
    return {in.quit, in.focused, in.minimized};
}

void WindowScreen::Draw(const std::function<void()>& onGui) {
    const bool drawn = gui.Frame(pointer, onGui, redraws.Next());
    // Cleared even when nothing was drawn, so no tap is handed over twice.
    pointer.clear();
    if (drawn) window->Present();
}

std::unique_ptr<HostScreen> OpenHostScreen(const Options& options, std::ostream& notes) {
    if (!options.headless) {
        std::string error = "DISPLAY and WAYLAND_DISPLAY are not set";
        std::unique_ptr<DesktopWindow> window;
        if (HasDisplay())
            window = DesktopWindow::Open({.title = "Tarvex", .width = options.width, .height = options.height}, error);
        if (window) return std::make_unique<WindowScreen>(std::move(window));
        notes << "tarvex: no window (" << error << "); running headless\n";
    }
    return std::make_unique<HeadlessScreen>(options.width, options.height);
}

}  // namespace tarvex
