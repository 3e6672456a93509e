#pragma once

#include <optional>
#include <vector>

#include "platform/Gui.h"
#include "platform/desktop/gui/GuiRenderer.h"

namespace tarvex {

// The page's canvas with a WebGL2 context that ImGui's OpenGL3 backend draws
// into (as OpenGL ES 3). The page (tarvex-page.js) queues pointer, key and
// text events and the page's visibility; each frame takes them. The canvas is
// sized in device pixels, so the app lays out for the phone's real screen
// height as on any other device, and it sits inside the safe area.
class CanvasWindow final : public GuiRenderer {
public:
    struct Input {
        std::vector<GuiEvent> pointer;  // a mouse's left button or a finger, in canvas pixels
        std::optional<bool> hidden;     // set when the page was hidden or shown again
        bool any = false;               // some event came: what is shown may have to change
    };

    // False, with the reason in the log, when the browser gives no WebGL2.
    bool Open();
    Input PumpEvents();
    // Opens or closes the phone's keyboard to follow ImGui's text box focus.
    void FollowTextFocus();

    // --- GuiRenderer ---
    void Attach() override;
    void Detach() override;
    void NewFrame() override;
    void Render(ImDrawData* data, Rgba8 backdrop) override;
    void FontsChanged() override;
    ImTextureID Upload(const Image& image, ImTextureID existing) override;
    void Release(ImTextureID texture) override;

private:
    void TakeKeys();

    int context = 0;
    double lastTime = 0;
    // A key let go in the frame it went down still counts as pressed: it goes up a frame later.
    std::vector<int> keysToRelease;  // let go since the last frame
    std::vector<int> releasing;      // let go before that: up in this frame
    bool liftPending = false;        // a tap went down and up since the last frame
    bool lifting = false;            // the pointer goes up in this frame
    bool wantedText = false;
};

}  // namespace tarvex
