/*
 * Connects the page's canvas to ImGui and to the app's pointer events, and draws ImGui's output
 * with WebGL 2. Open comes first, because Attach and all drawing need its context to be current.
 * In a frame, PumpEvents empties the queues the page fills (Module.tarvexInput and
 * Module.tarvexText) into ImGui's input, then NewFrame sets size and time and applies the releases
 * held back from the frame before. That delay lets ImGui see a press whose release arrived in the
 * same batch.
 */
#include "platform/web/CanvasWindow.h"

#include <GLES3/gl3.h>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Image.h"
#include "platform/desktop/gui/GlTextures.h"

namespace tarvex {
namespace {

// The page's queue, read as flat numbers: kind, then its values.
//   1 pointer: type (0 down, 1 drag, 2 up), x, y, dx, dy
//   2 key: ImGuiKey value, down (1/0), shift, ctrl, alt
//   3 visibility: hidden (1/0)
//   4 the page's size changed
// clang-format off
EM_JS(int, TakeQueue, (double* out, int capacity), {
    const queue = Module.tarvexInput || [];
    let n = 0;
    while (queue.length && n + queue[0].length <= capacity) {
        // An event is taken only if it fits whole. With room for 256 numbers, 42 pointer events
        // use 252 and the next stays queued for the following call.
        const e = queue.shift();
        for (const v of e) HEAPF64[(out >> 3) + n++] = v;
    }
    return n;
});

// The caller must free the result, which is allocated even for empty text: one byte for the
// terminator.
EM_JS(char*, TakeText, (), {
    const text = Module.tarvexText || "";
    Module.tarvexText = "";
    const bytes = lengthBytesUTF8(text) + 1;
    const out = _malloc(bytes);
    stringToUTF8(text, out, bytes);
    return out;
});

// Converts CSS pixels to device pixels: 390 wide at a ratio of 3 gives 1170. Assigning a canvas
// size clears the canvas even when the value is unchanged, hence the comparisons.
EM_JS(void, CanvasSize, (int* w, int* h), {
    const canvas = Module.canvas;
    const dpr = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * dpr));
    const height = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    HEAP32[w >> 2] = width;
    HEAP32[h >> 2] = height;
});

EM_JS(void, ShowKeyboard, (int show), {
    if (Module.tarvexKeyboard) Module.tarvexKeyboard(!!show);
});
// clang-format on

}  // namespace

bool CanvasWindow::Open() {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    // WebGL 2 corresponds to OpenGL ES 3.0, which the "#version 300 es" shaders in Attach need.
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = false;
    attributes.antialias = false;
    attributes.depth = false;
    attributes.stencil = false;
    context = emscripten_webgl_create_context("#canvas", &attributes);
    if (context <= 0) return false;
    emscripten_webgl_make_context_current(context);
    return true;
}

CanvasWindow::Input CanvasWindow::PumpEvents() {
    Input in;
    double values[256];
    const int n = TakeQueue(values, 256);
    // Without an ImGui context pointer events are still returned, but key events are discarded and
    // typed text stays with the page.
    ImGuiIO* io = ImGui::GetCurrentContext() ? &ImGui::GetIO() : nullptr;
    bool pressedNow = false;
    for (int i = 0; i < n;) {
        in.any = true;
        const int kind = static_cast<int>(values[i]);
        if (kind == 1) {
            const auto type = static_cast<int>(values[i + 1]);
            const Vec2 at{static_cast<float>(values[i + 2]), static_cast<float>(values[i + 3])};
            const Vec2 delta{static_cast<float>(values[i + 4]), static_cast<float>(values[i + 5])};
            const GuiEventType types[] = {GuiEventType::PointerDown, GuiEventType::PointerDrag,
                                          GuiEventType::PointerUp};
            in.pointer.push_back({types[type], at, delta});
            if (io) {
                // Positions are passed on unscaled, so the page must queue them in the same device
                // pixels that CanvasSize reports.
                io->MousePos = {at.x, at.y};
                if (type == 0) {
                    io->MouseDown[0] = true;
                    pressedNow = true;
                }
                // A tap quicker than a frame is held down for this frame, so ImGui sees its press.
                if (type == 2 && pressedNow) liftPending = true;
                // The press came in an earlier batch, so ImGui has had its frame with the button
                // down and the lift can apply at once.
                if (type == 2 && !pressedNow) io->MouseDown[0] = false;
            }
            i += 6;
        } else if (kind == 2) {
            const int key = static_cast<int>(values[i + 1]);
            const bool down = values[i + 2] != 0;
            if (io && key >= 0 && key < ImGuiKey_COUNT) {
                // Modifiers are taken from each key event, so they are right even if the
                // modifier's own key event was not queued.
                io->KeyShift = values[i + 3] != 0;
                io->KeyCtrl = values[i + 4] != 0;
                io->KeyAlt = values[i + 5] != 0;
                if (down)
                    io->KeysDown[key] = true;
                else
                    keysToRelease.push_back(key);
            }
            i += 6;
        } else if (kind == 3) {
            in.hidden = values[i + 1] != 0;
            i += 2;
        } else if (kind == 4) {
            i += 1;  // only "something changed"
        } else {
            // The length of an unknown kind is unknown too, so the start of the next event cannot
            // be found and the rest of the batch is dropped.
            break;
        }
    }
    if (io) {
        char* text = TakeText();
        if (*text) {
            io->AddInputCharactersUTF8(text);
            in.any = true;
        }
        std::free(text);
    }
    return in;
}

void CanvasWindow::FollowTextFocus() {
    const bool want = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
    // The page is called only when the wish changes, not in every frame. A missing ImGui context
    // counts as not wanting text, which closes an open keyboard.
    if (want != wantedText) ShowKeyboard(want ? 1 : 0);
    wantedText = want;
}

void CanvasWindow::TakeKeys() {
    // Released keys and a tap's lift go up one frame after they went down, so ImGui sees every press.
    ImGuiIO& io = ImGui::GetIO();
    // This must come before the swap. A key that goes down and up in frame 10 is stored by the
    // swap, stays down through frame 10 and is cleared here in frame 11; swapping first would
    // clear it before ImGui saw it.
    for (int key : releasing) io.KeysDown[key] = false;
    releasing.swap(keysToRelease);
    keysToRelease.clear();
    if (lifting) io.MouseDown[0] = false;
    lifting = liftPending;
    liftPending = false;
}

void CanvasWindow::Attach() {
    ImGuiIO& io = ImGui::GetIO();
    // The page already sends ImGuiKey values, so each key maps to itself and KeysDown is indexed
    // by them directly.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    io.BackendPlatformName = "tarvex-canvas";
    ImGui_ImplOpenGL3_Init("#version 300 es");
}

void CanvasWindow::Detach() { ImGui_ImplOpenGL3_Shutdown(); }

void CanvasWindow::NewFrame() {
    int w = 0;
    int h = 0;
    CanvasSize(&w, &h);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {static_cast<float>(w), static_cast<float>(h)};
    // The display size is already in device pixels, so scaling again would enlarge the drawing.
    io.DisplayFramebufferScale = {1, 1};
    const double now = emscripten_get_now() / 1000.0;
    // ImGui needs a time step above zero; the first frame, or a clock that has not advanced, gets
    // 1/60 second.
    io.DeltaTime = lastTime > 0 && now > lastTime ? static_cast<float>(now - lastTime) : 1.0f / 60.0f;
    lastTime = now;
    TakeKeys();
    ImGui_ImplOpenGL3_NewFrame();
}

void CanvasWindow::Render(ImDrawData* data, Rgba8 backdrop) {
    const auto w = static_cast<GLsizei>(data->DisplaySize.x);
    const auto h = static_cast<GLsizei>(data->DisplaySize.y);
    glViewport(0, 0, w, h);
    // ImGui's backdrop channels go from 0..255 to 0..1, and the backdrop's own alpha is ignored
    // because the canvas is opaque.
    glClearColor(backdrop.r / 255.0f, backdrop.g / 255.0f, backdrop.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
}

void CanvasWindow::FontsChanged() {
    // The old font texture is dropped first, then a new one is built from ImGui's current fonts;
    // the GL context must be current.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

ImTextureID CanvasWindow::Upload(const Image& image, ImTextureID existing) { return UploadGlTexture(image, existing); }

void CanvasWindow::Release(ImTextureID texture) { ReleaseGlTexture(texture); }

}  // namespace tarvex
