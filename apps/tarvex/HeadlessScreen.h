#pragma once

#include <limits>

#include "HostScreen.h"
#include "platform/desktop/headless/HeadlessGui.h"

namespace tarvex {

// No window: the controls are laid out at a fixed screen size and only recorded.
class HeadlessScreen final : public HostScreen {
public:
    HeadlessScreen(int width, int height) : gui(width, height) {}

    Gui& Adapter() override { return gui; }
    Input Pump() override { return {}; }
    void Draw(const std::function<void()>& onGui) override { gui.Frame(onGui); }
    void KeepAwake() override {}
    double SecondsToChange() const override { return std::numeric_limits<double>::infinity(); }
    FramePacer::Sleeper* Sleeper() override { return nullptr; }
    bool Headless() const override { return true; }

private:
    HeadlessGui gui;
};

}  // namespace tarvex
