#pragma once

#include "platform/desktop/gui/ImGuiGui.h"

namespace tarvex {

// Which frames a window draws. An idle window is drawn only when what it
// shows changed (a caret's blink, a new status): the signature of the draw
// lists says so, frame by frame. After the window system's events (input,
// exposure, a resize) a few frames are drawn whatever happens: the window may
// have lost its pixels, and ImGui needs a frame to settle (hover and focus
// follow the input by one). A change alone settles nothing, so a blinking
// caret costs one drawn frame per blink and not three.
class Redraws {
public:
    static constexpr int SettleFrames = 2;

    void AfterEvents() { settle = SettleFrames; }
    // Frames are still to be drawn whatever happens.
    bool Settling() const { return settle > 0; }

    // How the next frame renders; call once per frame.
    ImGuiGui::Render Next() {
        if (settle == 0) return ImGuiGui::Render::IfChanged;
        --settle;
        return ImGuiGui::Render::Always;
    }

private:
    int settle = SettleFrames;  // the first frames are drawn whatever happens
};

}  // namespace tarvex
