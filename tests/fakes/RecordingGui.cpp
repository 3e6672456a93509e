/*
 * Drives a draw function through the GUI events a test needs and reports whether a control or
 * handler took the input.
 */
#include "RecordingGui.h"

#include <utility>

namespace tarvex {

void RecordingGui::Frame(const Draw& draw) {
    BeginEvent(GuiEventType::Layout);
    draw();
    BeginEvent(GuiEventType::Repaint);
    draw();
}

bool RecordingGui::Click(std::string label, const Draw& draw, int nth) {
    // The press must be registered before the frame that is to deliver it.
    Press(std::move(label), nth);
    Frame(draw);
    return PressState() == GuiPress::Delivered;
}

bool RecordingGui::Pointer(GuiEventType type, Vec2 position, Vec2 delta, const Draw& draw) {
    BeginEvent(GuiEvent{type, position, delta});
    draw();
    return Event().type == GuiEventType::Used;
}

}  // namespace tarvex
