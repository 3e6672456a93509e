#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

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

// The style with its font made smaller, where needed, so that each label
// keeps `margin` pixels clear of the edges of a button `width` wide: a narrow
// screen shares a row among buttons that a wide one has room for.
template <typename Labels>
GuiStyle FittingStyleFor(const Gui& gui, GuiStyle style, const Labels& labels, float width, float margin) {
    const auto widestOf = [&] {
        float widest = 0;
        for (const auto& label : labels) widest = std::max(widest, gui.CalcSize(label, style).x);
        return widest;
    };
    float widest = widestOf();
    const float room = width - margin;
    // Text width follows the font size closely; the loop takes up what rounding leaves.
    while (widest > room && style.fontSize > 1) {
        const float scaled = std::floor(static_cast<float>(style.fontSize) * room / widest);
        style.fontSize = std::max(1, std::min(style.fontSize - 1, static_cast<int>(scaled)));
        widest = widestOf();
    }
    return style;
}

inline GuiStyle FittingStyle(const Gui& gui, GuiStyle style, std::initializer_list<std::string_view> labels,
                             float width, float margin) {
    return FittingStyleFor(gui, std::move(style), labels, width, margin);
}

}  // namespace tarvex
