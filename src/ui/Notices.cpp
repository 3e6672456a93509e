/*
 * Draws a scrolling notice above one button whose action the caller supplies, keeping its offset
 * in convScroll, which the conversation view shares.
 */
#include "app/Agreement.h"
#include "app/TarvexApp.h"
#include "platform/Gui.h"
#include "ui/Look.h"

namespace tarvex {

// The terms screen and the safety notice: the same text, another button.
void TarvexApp::DrawTerms(Rect area, std::string_view buttonText, const std::function<void()>& onButton) {
    Gui& gui = platform.gui;
    gui.BeginArea(area);
    DrawConnectionRow();
    gui.Label(L(Edition::AppName), look.header);
    convScroll = gui.BeginScrollView(convScroll, {.expandHeight = true});
    gui.Label(Agreement::Text(buttonText), look.label);
    gui.EndScrollView();
    // Has to follow EndScrollView directly: it stores the last laid-out rectangle, against which
    // HandleConvDrag tests touches.
    RecordScrollView();
    gui.Space(look.pad);
    if (gui.Button(buttonText, look.button)) onButton();
    gui.EndArea();
}

void TarvexApp::DrawSafety(Rect area) {
    DrawTerms(area, L(Agreement::UnderstandButton), [this] { DismissSafety(); });
}

}  // namespace tarvex
