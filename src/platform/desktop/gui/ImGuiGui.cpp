/*
 * Drives an immediate-mode GUI by running one callback several times per frame: for each pointer
 * event, for layout, then for repaint. The repaint pass runs between ImGui::NewFrame and
 * ImGui::Render and fills the draw lists. Those are hashed, so that a frame that would look the
 * same can skip the renderer. Images get their textures on first use, and a destroyed image's
 * texture waits in a queue until the frame's draw lists are done with.
 */
#include "platform/desktop/gui/ImGuiGui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string_view>

namespace tarvex {

namespace {

constexpr ImGuiWindowFlags HostWindowFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                             ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground |
                                             ImGuiWindowFlags_NoScrollWithMouse;

void IgnoreRecovery(void*, const char*, ...) {}

// Hashes raw memory, so T must have no padding: stray bytes there would make equal items hash
// differently.
template <typename T>
void Mix(std::size_t& seed, const ImVector<T>& items) {
    const std::string_view bytes(reinterpret_cast<const char*>(items.Data), sizeof(T) * items.Size);
    seed = seed * 31 + std::hash<std::string_view>{}(bytes);
}

// The multiplication makes order count: from 0, mixing 1 then 2 gives 33, while 2 then 1 gives 63.
void Mix(std::size_t& seed, std::size_t value) { seed = seed * 31 + value; }

// Everything the renderer would turn into pixels: two frames with the same
// signature look the same, so the second need not be drawn.
std::size_t Signature(const ImDrawData& data) {
    std::size_t seed = 0;
    // The shift applies to the height's hash alone; without it every square size would xor to
    // zero.
    Mix(seed, std::hash<float>{}(data.DisplaySize.x) ^ std::hash<float>{}(data.DisplaySize.y) << 1);
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        Mix(seed, list.VtxBuffer);
        Mix(seed, list.IdxBuffer);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const std::string_view clip(reinterpret_cast<const char*>(&cmd.ClipRect), sizeof cmd.ClipRect);
            Mix(seed, std::hash<std::string_view>{}(clip));
            // This covers the handle, not the pixels, so Frame must also check texturesChanged.
            Mix(seed, reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            Mix(seed, cmd.VtxOffset);
            Mix(seed, cmd.IdxOffset);
            Mix(seed, cmd.ElemCount);
            Mix(seed, reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
        }
    }
    return seed;
}

}  // namespace

ImGuiGui::ImGuiGui(GuiRenderer& renderer, Fonts paths)
    : renderer(renderer), context(ImGui::CreateContext()), fonts(std::move(paths.regular), std::move(paths.bold)) {
    // CreateContext makes the new context current only when there was none before.
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    fonts.Refresh(*io.Fonts);
    renderer.Attach();
}

// Textures are released while the renderer is still attached, and the renderer detaches while the
// ImGui context still exists.
ImGuiGui::~ImGuiGui() {
    ImGui::SetCurrentContext(context);
    ReleaseAll();
    renderer.Detach();
    ImGui::DestroyContext(context);
}

// ImGui's display size is negative until it is first set; that reads as 0 here.
int ImGuiGui::ScreenWidth() const { return std::max(0, static_cast<int>(context->IO.DisplaySize.x)); }

int ImGuiGui::ScreenHeight() const { return std::max(0, static_cast<int>(context->IO.DisplaySize.y)); }

// A desktop window has no notch or system bars inside it.
Rect ImGuiGui::SafeArea() const {
    return {0, 0, static_cast<float>(ScreenWidth()), static_cast<float>(ScreenHeight())};
}

// If onGui throws, the textures in released stay queued for a later frame or the destructor.
bool ImGuiGui::Frame(std::span<const GuiEvent> pointerEvents, const std::function<void()>& onGui, Render render) {
    ImGui::SetCurrentContext(context);
    renderer.NewFrame();
    changeIn = std::numeric_limits<double>::infinity();
    backdrop = {0, 0, 0, 255};
    bool dragTaken = false;
    for (const GuiEvent& e : pointerEvents) {
        BeginEvent(e);
        onGui();
        // UseEvent overwrites event.type but not e, so comparing the two shows whether the
        // callback took the drag. One taken drag is enough for the whole frame.
        dragTaken = dragTaken || (e.type == GuiEventType::PointerDrag && event.type == GuiEventType::Used);
    }
    BeginEvent(GuiEvent{GuiEventType::Layout, {}, {}});
    onGui();
    // Has to come before NewFrame, which locks the font atlas until the frame ends.
    if (fonts.Refresh(*context->IO.Fonts)) {
        renderer.FontsChanged();
        texturesChanged = true;
        lineCache.clear();  // a new atlas may put other fonts at the old addresses
    }
    ImGui::NewFrame();
    // A drag the app took for scrolling must not end as a tap on the control
    // it started on; a text box being edited keeps its focus.
    if (dragTaken && context->ActiveId != 0 && context->ActiveId != context->InputTextState.ID) ImGui::ClearActiveID();
    Repaint(onGui);
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    std::size_t signature = Signature(*data);
    // The backdrop is not in the draw lists, so it is mixed in separately, one byte per channel:
    // {1, 2, 3, 255} becomes 0x010203FF.
    Mix(signature, std::size_t{backdrop.r} << 24 | std::size_t{backdrop.g} << 16 | std::size_t{backdrop.b} << 8 |
                       std::size_t{backdrop.a});
    // The signature is kept under Render::Always too, so a later IfChanged frame compares with
    // what was really rendered last.
    const bool draw = render == Render::Always || texturesChanged || signature != renderedSignature;
    if (draw) {
        renderer.Render(data, backdrop);
        renderedSignature = signature;
        texturesChanged = false;
    }
    for (ImTextureID texture : released) renderer.Release(texture);
    released.clear();
    ForgetUnusedLines();
    return draw;
}

// Resets what onGui may have changed, so no pass inherits the tint, enabled state or counters of
// the one before.
void ImGuiGui::BeginEvent(GuiEvent e) {
    event = e;
    enabled = true;
    tint = {1, 1, 1, 1};
    rotations.clear();
    buttonCounts.clear();
    openScrollViews.clear();
    scrollViewCount = 0;
    submitted = false;
    layout.BeginPass(Rect{0, 0, static_cast<float>(ScreenWidth()), static_cast<float>(ScreenHeight())});
}

void ImGuiGui::Repaint(const std::function<void()>& onGui) {
    BeginEvent(GuiEvent{GuiEventType::Repaint, {}, {}});
    textBoxDrawn = false;
    firstTextBox.clear();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(context->IO.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##tarvex", nullptr, HostWindowFlags);
    // Begin has already read both values, so popping them here keeps them from affecting windows
    // opened inside.
    ImGui::PopStyleVar(2);
    try {
        onGui();
    } catch (...) {
        // Close what the failed handler left open so the next frame starts clean.
        ImGui::ErrorCheckEndFrameRecover(IgnoreRecovery, nullptr);
        // Recovery closes windows and stacks but not the frame, and the rethrow skips
        // ImGui::Render, which would normally end it.
        ImGui::EndFrame();
        throw;
    }
    while (!openScrollViews.empty()) EndScrollView();
    ImGui::End();
    previousFirstBox = firstTextBox;
}

// A screen that opens with a text box is there to be typed into: its first
// box takes the keyboard, once, when it was not the first box a frame ago.
bool ImGuiGui::TakesFocus(std::string_view id) {
    // Only the first box of a repaint gets further. If "name" is new it takes the keyboard once;
    // next frame previousFirstBox is also "name", so the answer is false. A disabled box is
    // recorded too, so enabling it later does not grab focus.
    if (textBoxDrawn) return false;
    textBoxDrawn = true;
    firstTextBox = std::string(id);
    return enabled && firstTextBox != previousFirstBox;
}

bool ImGuiGui::BackPressed() const {
    // Limited to repaint so one press is not reported in several passes; false turns off key
    // repeat while Escape is held.
    return Drawing() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

void ImGuiGui::ClearKeyboardFocus() {
    ImGui::SetCurrentContext(context);
    if (context->ActiveId != 0) ImGui::ClearActiveID();
}

void ImGuiGui::BeginRotation(float degrees, Vec2 pivot) {
    if (!Drawing()) return;
    // The index refers to the current window's draw list, so the matching EndRotation must run in
    // the same window.
    rotations.push_back({ImGui::GetWindowDrawList()->VtxBuffer.Size, degrees, pivot});
}

void ImGuiGui::EndRotation() {
    if (!Drawing() || rotations.empty()) return;
    Rotation r = rotations.back();
    rotations.pop_back();
    // Clockwise on a screen whose y axis points down.
    float radians = r.degrees * std::numbers::pi_v<float> / 180.0f;
    float c = std::cos(radians);
    float s = std::sin(radians);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Turns every vertex added since BeginRotation. At 90 degrees, a point 10 to the right of the
    // pivot lands 10 below it. Nested rotations add up, as the outer range includes the inner
    // vertices. Clip rectangles stay unrotated.
    for (int i = r.firstVertex; i < list->VtxBuffer.Size; ++i) {
        ImVec2& p = list->VtxBuffer[i].pos;
        float dx = p.x - r.pivot.x;
        float dy = p.y - r.pivot.y;
        p = {r.pivot.x + dx * c - dy * s, r.pivot.y + dx * s + dy * c};
    }
}

ImTextureID ImGuiGui::TextureOf(const Image& image) {
    Image::Texture& slot = image.TextureSlot();
    if (slot.owner != this) {
        slot.owner = this;
        slot.handle = reinterpret_cast<std::uintptr_t>(renderer.Upload(image, nullptr));
        slot.version = image.Version();
        uploaded.insert(const_cast<Image*>(&image));
        texturesChanged = true;
    } else if (slot.version != image.Version()) {
        // The old handle is passed in for the update, and the result is stored because it may be a
        // different one.
        slot.handle =
            reinterpret_cast<std::uintptr_t>(renderer.Upload(image, reinterpret_cast<ImTextureID>(slot.handle)));
        slot.version = image.Version();
        texturesChanged = true;
    }
    return reinterpret_cast<ImTextureID>(slot.handle);
}

// The texture may still be in this frame's draw lists, so it goes after the render.
void ImGuiGui::ImageDestroyed(Image& image) {
    released.push_back(reinterpret_cast<ImTextureID>(image.TextureSlot().handle));
    // Keeps ReleaseAll from touching a dead image or releasing its texture twice.
    uploaded.erase(&image);
}

void ImGuiGui::ReleaseAll() {
    for (Image* image : uploaded) {
        renderer.Release(reinterpret_cast<ImTextureID>(image->TextureSlot().handle));
        // An image can outlive this object, so its slot must not keep the owner pointer or the
        // released handle.
        image->TextureSlot() = {};
    }
    uploaded.clear();
    for (ImTextureID texture : released) renderer.Release(texture);
    released.clear();
}

}  // namespace tarvex
