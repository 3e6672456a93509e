#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/AppFixture.h"
#include "platform/gui/GuiRecorder.h"

namespace tarvex {

// The controller drawing into the recording GUI, started connected with the
// safety notice acknowledged, so the main screen shows.
class ScreenTest : public AppTest {
protected:
    TarvexApp& StartMain() {
        StartConnected();
        app->DismissSafety();
        return *app;
    }

    // One host frame of GUI events: layout, then repaint.
    void Show() { gui.Frame(draw); }
    bool Click(std::string label, int nth = 0) { return gui.Click(std::move(label), draw, nth); }
    bool Pointer(GuiEventType type, Vec2 at, Vec2 delta = {}) { return gui.Pointer(type, at, delta, draw); }

    // The buttons of the last event as the dump writes them: [Text], or [-Text-] when disabled.
    std::vector<std::string> Buttons() const {
        std::vector<std::string> found;
        for (const GuiControl& c : gui.Controls())
            if (c.kind == GuiControlKind::Button) found.push_back(GuiDumpLine(c));
        return found;
    }
    const GuiControl& Control(std::string_view text, int nth = 0) const {
        const GuiControl* c = gui.Find(text, nth);
        if (!c) ADD_FAILURE() << "no control \"" << text << "\" in\n" << gui.Dump();
        static const GuiControl none;
        return c ? *c : none;
    }
    // The drawing area: inside the safe area by the margin.
    Rect Area() const {
        const float pad = app->look.pad;
        return {pad, pad, static_cast<float>(gui.ScreenWidth()) - 2 * pad,
                static_cast<float>(gui.ScreenHeight()) - 2 * pad};
    }

    RecordingGui::Draw draw = [this] { app->OnGuiEvent(); };
};

}  // namespace tarvex
