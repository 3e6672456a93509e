/*
 * Joins SDL2 and ImGui's backends to one window. PumpEvents drains SDL's queue and hands pointer,
 * focus and quit news straight back to the host, while keys and typed text go into a queue of
 * their own that NewFrame feeds to ImGui. Render clears and draws the back buffer, which
 * ReadPixels can read until Present swaps it away. Waiting and waking share SDL's event queue,
 * through an event type registered when the window opens.
 */
#include "platform/desktop/gui/DesktopWindow.h"

#include <GL/gl.h>
#include <SDL.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/desktop/gui/GlTextures.h"

namespace tarvex {

namespace {

// The key table is indexed by scancode, as the SDL backend maps it.
KeyInput KeyOf(const SDL_KeyboardEvent& e) {
    const auto mod = e.keysym.mod;
    // The modifiers are stored with the key, so a key that waits in the queue still brings the
    // Shift or Ctrl state of its own moment.
    return {.kind = e.type == SDL_KEYDOWN ? KeyInput::Kind::Down : KeyInput::Kind::Up,
            .key = static_cast<int>(e.keysym.scancode),
            .shift = (mod & KMOD_SHIFT) != 0,
            .ctrl = (mod & KMOD_CTRL) != 0,
            .alt = (mod & KMOD_ALT) != 0,
            .super = (mod & KMOD_GUI) != 0,
            .text = {}};
}

GuiEvent Pointer(GuiEventType type, int x, int y, int dx = 0, int dy = 0) {
    return {type, {static_cast<float>(x), static_cast<float>(y)}, {static_cast<float>(dx), static_cast<float>(dy)}};
}

void WindowEvent(const SDL_WindowEvent& e, DesktopWindow::Input& in, bool& iconified) {
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE:
            in.quit = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            in.focused = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            in.focused = false;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // Only a change of state is reported: a second minimise in a row leaves in.minimized
            // unset.
            if (!iconified) in.minimized = true;
            iconified = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            // Un-maximising restores too, and a minimised window can come back maximised.
            if (iconified) in.minimized = false;
            iconified = false;
            break;
        default:
            break;
    }
}

}  // namespace

std::unique_ptr<DesktopWindow> DesktopWindow::Open(const Options& options, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    auto flags = static_cast<Uint32>(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          options.width, options.height, flags);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    // A failed window also ends here, since gl is null then. The error text is copied before the
    // cleanup, whose SDL calls could replace it.
    if (!gl) {
        error = SDL_GetError();
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    return std::unique_ptr<DesktopWindow>(new DesktopWindow(window, gl, SDL_RegisterEvents(1)));
}

DesktopWindow::~DesktopWindow() {
    // The reverse of Open: the context goes before the window it was made for, and the video
    // subsystem last.
    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

DesktopWindow::Input DesktopWindow::PumpEvents() {
    Input in;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == wakeEvent) continue;  // it only ended a wait
        in.any = true;
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            // A held key's repeats change nothing: the GUI repeats by itself.
            if (!e.key.repeat && e.key.keysym.scancode < SDL_NUM_SCANCODES) keys.Push(KeyOf(e.key));
            continue;
        }
        if (e.type == SDL_TEXTINPUT) {
            // Text shares the queue with the keys, so typing and key presses keep their order.
            // Neither reaches the ImGui backend below; NewFrame is what applies them.
            keys.Push({.kind = KeyInput::Kind::Text, .text = e.text.text});
            continue;
        }
        // The backend has its state only between Attach and Detach; outside that span events still
        // reach the host through the result.
        if (attached) ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_QUIT)
            in.quit = true;
        else if (e.type == SDL_WINDOWEVENT)
            WindowEvent(e.window, in, iconified);
        else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT)
            in.pointer.push_back(Pointer(GuiEventType::PointerDown, e.button.x, e.button.y));
        else if (e.type == SDL_MOUSEMOTION && (e.motion.state & SDL_BUTTON_LMASK))
            in.pointer.push_back(
                Pointer(GuiEventType::PointerDrag, e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel));
        else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT)
            in.pointer.push_back(Pointer(GuiEventType::PointerUp, e.button.x, e.button.y));
    }
    // Keys still waiting need frames drawn, as new input does.
    if (!keys.Empty()) in.any = true;
    return in;
}

void DesktopWindow::WaitEvents(double seconds) {
    // Written as a negation so that NaN returns at once too, like zero and negative waits.
    if (!(seconds > 0)) return;
    // Whole milliseconds, rounded up so that a wait never ends before what it waits for is due.
    const double ms = std::ceil(seconds * 1000);
    // For example 0.0161 s is 16.1 ms and waits 17. Infinity, or anything too long for an int,
    // becomes -1, which SDL takes as no limit. The null event pointer leaves the event in the
    // queue for PumpEvents.
    SDL_WaitEventTimeout(nullptr, ms < std::numeric_limits<int>::max() ? static_cast<int>(ms) : -1);
}

void DesktopWindow::Wake() {
    SDL_Event e{};
    e.type = wakeEvent;
    SDL_PushEvent(&e);
}

void DesktopWindow::Present() { SDL_GL_SwapWindow(window); }

void DesktopWindow::KeepScreenAwake() { SDL_DisableScreenSaver(); }

void DesktopWindow::DrawableSize(int& w, int& h) const { SDL_GL_GetDrawableSize(window, &w, &h); }

ImagePtr DesktopWindow::ReadPixels() const {
    int w = 0;
    int h = 0;
    DrawableSize(w, h);
    auto image = std::make_unique<Image>(w, h);
    glFinish();
    // The back buffer's content is undefined after a swap, so this has to run after Render and
    // before Present.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image->Pixels().data());
    return image;
}

void DesktopWindow::Attach() {
    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    // GLSL 1.30 is the shader language of OpenGL 3.0, the version Open asks for. An ImGui context
    // must already exist, as both backends keep their state in it.
    ImGui_ImplOpenGL3_Init("#version 130");
    attached = true;
}

void DesktopWindow::Detach() {
    // Cleared first, so PumpEvents no longer passes events to a backend that is shutting down.
    attached = false;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
}

void DesktopWindow::NewFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui sees only the final state written here, so a press and release of one key in the same
    // batch would go unnoticed. What TakeFrame leaves behind makes PumpEvents report any, which
    // keeps frames coming until the queue is empty.
    for (const KeyInput& k : keys.TakeFrame()) {
        if (k.kind == KeyInput::Kind::Text) {
            io.AddInputCharactersUTF8(k.text.c_str());
            continue;
        }
        io.KeysDown[k.key] = k.kind == KeyInput::Kind::Down;
        io.KeyShift = k.shift;
        io.KeyCtrl = k.ctrl;
        io.KeyAlt = k.alt;
        io.KeySuper = k.super;
    }
}

void DesktopWindow::Render(ImDrawData* data, Rgba8 backdrop) {
    int w = 0;
    int h = 0;
    DrawableSize(w, h);
    // In pixels of the drawable, which can be more than the window's size on a high-density
    // display.
    glViewport(0, 0, w, h);
    glClearColor(backdrop.r / 255.0f, backdrop.g / 255.0f, backdrop.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
}

void DesktopWindow::FontsChanged() {
    // The old texture goes first, since creating a new one overwrites the backend's only record of
    // its name.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

ImTextureID DesktopWindow::Upload(const Image& image, ImTextureID existing) { return UploadGlTexture(image, existing); }

void DesktopWindow::Release(ImTextureID texture) { ReleaseGlTexture(texture); }

}  // namespace tarvex
