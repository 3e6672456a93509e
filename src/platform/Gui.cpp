/*
 * Builds the toolkit's starting styles; each begins as a default GuiStyle and changes only what
 * differs, so a label keeps its transparent background.
 */
#include "platform/Gui.h"

namespace tarvex {

GuiStyle GuiStyle::Label() {
    GuiStyle s;
    s.padding = {2, 2, 2, 2};
    return s;
}

GuiStyle GuiStyle::TextField() {
    GuiStyle s;
    s.textColor = {0.95f, 0.95f, 0.95f, 1};
    s.backgroundColor = {0.2f, 0.2f, 0.22f, 1};
    s.padding = {4, 4, 4, 4};
    return s;
}

GuiStyle GuiStyle::Button() {
    GuiStyle s;
    s.alignment = TextAlign::MiddleCenter;
    s.textColor = {0.95f, 0.95f, 0.95f, 1};
    s.backgroundColor = {0.3f, 0.36f, 0.45f, 1};
    // Left, right, top, bottom.
    s.padding = {6, 6, 3, 3};
    return s;
}

}  // namespace tarvex
