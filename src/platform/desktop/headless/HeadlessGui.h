#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/gui/GuiRecorder.h"

namespace tarvex {

// The Gui of the desktop app's headless mode: nothing is drawn; each frame
// the controls are laid out and recorded, and the host prints the dump and
// feeds presses, typing and pointer events back in.
class HeadlessGui final : public GuiRecorder {
public:
    using GuiRecorder::GuiRecorder;

    // Runs the pointer event, if any, then a layout and a repaint event, and
    // returns the repaint's dump.
    std::string Frame(const std::function<void()>& onGui);
    void QueuePointer(GuiEvent event) { pointer = event; }

private:
    std::optional<GuiEvent> pointer;
};

}  // namespace tarvex
