#include <algorithm>

#include "app/Agreement.h"
#include "app/TarvexApp.h"
#include "platform/Gui.h"
#include "ui/Look.h"

namespace tarvex {
namespace {

// The safe area counts y upwards from the bottom edge; the GUI counts it
// downwards from the top.
Rect DrawingArea(Rect safe, float screenHeight, float pad) {
    return {safe.x + pad, pad + (screenHeight - (safe.y + safe.height)), safe.width - 2 * pad, safe.height - 2 * pad};
}

}  // namespace

void TarvexApp::DrawScreen() {
    Gui& gui = platform.gui;
    const int width = gui.ScreenWidth();
    const int height = gui.ScreenHeight();
    if (LookIsStale(look, width, height)) MakeStyles();
    HandleConvDrag();
    gui.DrawTexture(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)}, *textures.bg);
    gui.SetBackgroundTint(Edition::ButtonTint);
    DrawChosenScreen(DrawingArea(gui.SafeArea(), static_cast<float>(height), look.pad));
}

// No current screen is stored: the flags choose it anew on every event.
void TarvexApp::DrawChosenScreen(Rect area) {
    if (showAgreement) {
        DrawTerms(area, L(Agreement::AgreeButton), [this] { AcceptAgreement(); });
    } else if (showSafety) {
        DrawSafety(area);
    } else if (PickingMachine()) {
        DrawPickMachine(area);
    } else if (CameraOpen()) {
        DrawCamera(area);
    } else if (showMarkup && lastPhoto) {
        DrawMarkup(area);
    } else {
        DrawMain(area);
    }
}

// The notices scroll by dragging whatever lies under them; the camera and
// markup screens use touches for themselves.
bool TarvexApp::DraggingAllowed() const {
    if (showAgreement || showSafety) return true;
    return !CameraOpen() && !(showMarkup && lastPhoto);
}

void TarvexApp::HandleConvDrag() {
    if (!DraggingAllowed()) {
        convDragging = false;
        return;
    }
    Gui& gui = platform.gui;
    const GuiEvent& event = gui.Event();
    switch (event.type) {
        case GuiEventType::PointerDown:
            // The rightmost strip belongs to the scroll bar.
            convDragging = convRect.Contains(event.position) && event.position.x < convRect.Right() - look.scrollBarW;
            break;
        case GuiEventType::PointerDrag:
            if (!convDragging) break;
            convScroll.y = std::max(0.0f, convScroll.y - event.delta.y);
            gui.UseEvent();
            break;
        case GuiEventType::PointerUp:
            convDragging = false;
            break;
        default:
            break;
    }
}

// The rectangle is taken while the screen is painted, when the layout of
// this frame is final.
void TarvexApp::RecordScrollView() {
    Gui& gui = platform.gui;
    if (gui.Event().type == GuiEventType::Repaint) convRect = gui.LastRect();
}

}  // namespace tarvex
