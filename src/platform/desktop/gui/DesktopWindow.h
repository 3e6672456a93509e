#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Gui.h"
#include "platform/Image.h"
#include "platform/desktop/gui/GuiRenderer.h"
#include "platform/desktop/gui/KeyQueue.h"

struct SDL_Window;

namespace tarvex {

// The desktop host's window: an SDL2 window with an OpenGL 3 context that
// ImGui's SDL2 and OpenGL3 backends draw into. Per frame the host calls
// PumpEvents, then ImGuiGui::Frame (which calls NewFrame and Render), then Present.
class DesktopWindow final : public GuiRenderer {
public:
    struct Options {
        std::string title = "Tarvex";
        int width = 1280;
        int height = 720;
        bool vsync = true;
    };

    // What happened since the last pump.
    struct Input {
        std::vector<GuiEvent> pointer;  // left button or touch, in window pixels
        bool quit = false;
        std::optional<bool> focused;    // set when focus changed
        std::optional<bool> minimized;  // set when the window was minimised or restored from that
        bool any = false;               // some event came: what is shown may have to change
    };

    // Null, with the reason in error, when there is no display or no OpenGL 3.
    static std::unique_ptr<DesktopWindow> Open(const Options& options, std::string& error);
    ~DesktopWindow() override;
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    Input PumpEvents();
    // Returns once an event is waiting, Wake was called, or `seconds` passed
    // (infinity: no limit).
    void WaitEvents(double seconds);
    // Ends a wait, at once or the next one to start; from any thread.
    void Wake();
    void Present();
    // The frame drawn since the last Present, row 0 at the bottom.
    ImagePtr ReadPixels() const;
    void KeepScreenAwake();

    // --- GuiRenderer ---
    void Attach() override;
    void Detach() override;
    void NewFrame() override;
    void Render(ImDrawData* data, Rgba8 backdrop) override;
    void FontsChanged() override;
    ImTextureID Upload(const Image& image, ImTextureID existing) override;
    void Release(ImTextureID texture) override;

private:
    DesktopWindow(SDL_Window* window, void* glContext, std::uint32_t wakeEvent)
        : window(window), glContext(glContext), wakeEvent(wakeEvent) {}
    void DrawableSize(int& w, int& h) const;

    SDL_Window* window;
    void* glContext;
    std::uint32_t wakeEvent;  // pushed by Wake
    bool attached = false;
    // A restore also ends a maximise; only the end of a minimise is a resume.
    bool iconified = false;
    // Taken a frame's worth at a time in NewFrame.
    KeyQueue keys;
};

}  // namespace tarvex
