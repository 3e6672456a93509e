#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/gui/GuiRecorder.h"

namespace tarvex {

// The GUI fake: records every control of the current event (see GuiRecorder)
// and adds the few steps a test repeats.
class RecordingGui final : public GuiRecorder {
public:
    using Draw = std::function<void()>;
    using GuiRecorder::GuiRecorder;

    // One frame as a host runs it: a layout event, then a repaint event.
    void Frame(const Draw& draw);
    // Taps the button and runs a frame; true when the button reported the press.
    bool Click(std::string label, const Draw& draw, int nth = 0);
    // Runs one pointer event; true when the handler consumed it.
    bool Pointer(GuiEventType type, Vec2 position, Vec2 delta, const Draw& draw);

    bool Shows(std::string_view text) const { return Find(text) != nullptr; }
};

}  // namespace tarvex
