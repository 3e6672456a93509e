#pragma once

#include <memory>
#include <vector>

#include "HostScreen.h"
#include "platform/desktop/gui/DesktopWindow.h"
#include "platform/desktop/gui/ImGuiGui.h"
#include "platform/desktop/gui/Redraws.h"

namespace tarvex {

// The SDL2 window with the Dear ImGui adapter drawing into it.
class WindowScreen final : public HostScreen {
public:
    explicit WindowScreen(std::unique_ptr<DesktopWindow> window);

    Gui& Adapter() override { return gui; }
    Input Pump() override;
    void Draw(const std::function<void()>& onGui) override;
    void KeepAwake() override { window->KeepScreenAwake(); }
    double SecondsToChange() const override { return redraws.Settling() ? 0 : gui.SecondsToChange(); }
    FramePacer::Sleeper* Sleeper() override { return &events; }
    bool Headless() const override { return false; }

private:
    // The window's event queue, which input and Wake both end a wait on.
    struct Events final : FramePacer::Sleeper {
        DesktopWindow& window;
        explicit Events(DesktopWindow& window) : window(window) {}
        void Sleep(double seconds) override { window.WaitEvents(seconds); }
        void Wake() override { window.Wake(); }
    };

    std::unique_ptr<DesktopWindow> window;
    ImGuiGui gui;
    std::vector<GuiEvent> pointer;  // taken by the pump, handed to the next draw
    Redraws redraws;
    Events events{*window};
};

}  // namespace tarvex
