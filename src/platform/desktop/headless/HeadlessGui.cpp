/*
 * Drives one frame by calling onGui once per event, clearing a queued pointer first so it runs
 * once.
 */
#include "platform/desktop/headless/HeadlessGui.h"

namespace tarvex {

std::string HeadlessGui::Frame(const std::function<void()>& onGui) {
    if (pointer) {
        BeginEvent(*pointer);
        pointer.reset();
        onGui();
    }
    BeginEvent(GuiEventType::Layout);
    onGui();
    BeginEvent(GuiEventType::Repaint);
    onGui();
    return Dump();
}

}  // namespace tarvex
