#include "app/TarvexApp.h"
#include "platform/Gui.h"
#include "ui/Look.h"

namespace tarvex {

// The textures are made once and kept: a rebuild after a rotation makes new
// styles that point at the same images.
void TarvexApp::MakeStyles() {
    Gui& gui = platform.gui;
    MakeTextures(textures);
    look = MakeLook(gui.ScreenWidth(), gui.ScreenHeight(), textures);
    gui.SetScrollBarWidth(look.scrollBarW);
}

}  // namespace tarvex
