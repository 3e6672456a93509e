#pragma once

#include <memory>
#include <vector>

#include "HostScreen.h"
#include "platform/desktop/gui/DesktopWindow.h"
#include "platform/desktop/gui/ImGuiGui.h"

namespace tarvex {

// The SDL2 window with the Dear ImGui adapter drawing into it.
class WindowScreen final : public HostScreen {
public:
    explicit WindowScreen(std::unique_ptr<DesktopWindow> window);

    Gui& Adapter() override { return gui; }
    Input Pump() override;
    void Draw(const std::function<void()>& onGui) override;
    void KeepAwake() override { window->KeepScreenAwake(); }
    bool Headless() const override { return false; }

private:
    // An idle window is not drawn again: only after an event, when the
    // drawn screen changed, and for a few frames after either, which is what
    // ImGui needs to settle (hover and focus follow the input by a frame).
    static constexpr int SettleFrames = 2;

    std::unique_ptr<DesktopWindow> window;
    ImGuiGui gui;
    std::vector<GuiEvent> pointer;  // taken by the pump, handed to the next draw
    int settle = SettleFrames;      // frames still drawn whatever happens
};

}  // namespace tarvex
