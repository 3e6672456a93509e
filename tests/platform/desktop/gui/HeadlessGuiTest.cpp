/*
 * Runs one screen through two frames of the windowless GUI: the first must return the text it
 * draws, the second must deliver input queued in between.
 */
#include <gtest/gtest.h>

#include "platform/desktop/headless/HeadlessGui.h"

namespace tarvex {
namespace {

TEST(HeadlessGui, FramePrintsTheRepaintAndTakesQueuedInput) {
    HeadlessGui gui(854, 480);
    GuiStyle button = GuiStyle::Button();
    bool dragged = false;
    int sends = 0;
    auto screen = [&] {
        if (gui.Event().type == GuiEventType::PointerDrag) dragged = true;
        gui.Label("Tarvex", GuiStyle::Label());
        sends += gui.Button("Send", button);
    };
    EXPECT_EQ(gui.Frame(screen), "Tarvex\n[Send]\n");
    // The button is found by its text, the same string the screen passes to Button.
    gui.Press("Send");
    gui.QueuePointer({GuiEventType::PointerDrag, {10, 10}, {0, 4}});
    gui.Frame(screen);
    EXPECT_TRUE(dragged);
    EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace tarvex
