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
    bool Headless() const override { return false; }

private:
    std::unique_ptr<DesktopWindow> window;
    ImGuiGui gui;
    std::vector<GuiEvent> pointer;  // taken by the pump, handed to the next draw
    Redraws redraws;
};

}  // namespace tarvex
