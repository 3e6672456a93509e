#pragma once

#include <string_view>

#include "platform/Gui.h"

namespace tarvex {

// A button enabled only while the condition holds; the flag is set back on
// afterwards so the condition never reaches the next control.
inline bool ButtonIf(Gui& gui, bool enabled, std::string_view text, const GuiStyle& style, GuiOptions options = {}) {
    gui.SetEnabled(enabled);
    const bool pressed = gui.Button(text, style, options);
    gui.SetEnabled(true);
    return pressed;
}

}  // namespace tarvex
