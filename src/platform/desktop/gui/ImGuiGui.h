#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Gui.h"
#include "platform/Image.h"
#include "platform/desktop/gui/GuiFonts.h"
#include "platform/desktop/gui/GuiRenderer.h"
#include "platform/gui/GuiLayout.h"

struct ImGuiContext;

namespace tarvex {

// One line of a text broken for drawing: byte offsets into the text.
struct TextLine {
    std::uint32_t begin;
    std::uint32_t end;
};

// The Gui port on Dear ImGui. It owns the ImGui context, places controls with
// the shared layout and draws them itself on one full-screen ImGui window,
// using ImGui for input, text editing and the draw lists.
class ImGuiGui final : public Gui, private TextureOwner {
public:
    struct Fonts {
        std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    };

    // The renderer must outlive this object.
    ImGuiGui(GuiRenderer& renderer, Fonts fonts);
    ImGuiGui() = delete;
    ~ImGuiGui() override;
    ImGuiGui(const ImGuiGui&) = delete;
    ImGuiGui& operator=(const ImGuiGui&) = delete;

    // Whether a frame's draw lists go to the renderer.
    enum class Render {
        Always,
        IfChanged,  // only when they differ from the ones rendered last, or a texture changed
    };

    // Runs one frame: onGui is called for each pointer event, then for a
    // layout event, then for the repaint event in which ImGui takes its input
    // and builds the draw lists, which go to the renderer. True when they did.
    bool Frame(std::span<const GuiEvent> pointerEvents, const std::function<void()>& onGui,
               Render render = Render::Always);

    // Seconds from the last frame until it would look different without any
    // input (the caret's next blink); infinity when it would not.
    double SecondsToChange() const { return changeIn; }

    ImGuiContext* Context() const { return context; }
    GuiFonts& FontSet() { return fonts; }

    // --- Gui ---
    const GuiEvent& Event() const override { return event; }
    void UseEvent() override { event.type = GuiEventType::Used; }
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    Rect SafeArea() const override;
    void SetEnabled(bool on) override { enabled = on; }
    bool Enabled() const override { return enabled; }
    void SetBackgroundTint(Color t) override { tint = t; }
    void SetScrollBarWidth(float w) override { scrollBarWidth = w; }
    void ClearKeyboardFocus() override;
    void BeginArea(Rect area) override { layout.BeginArea(area); }
    void EndArea() override { layout.EndArea(); }
    void BeginHorizontal() override { layout.BeginHorizontal(); }
    void EndHorizontal() override { layout.EndHorizontal(); }
    Vec2 BeginScrollView(Vec2 scroll, GuiOptions options) override;
    void EndScrollView() override;
    void Space(float pixels) override { layout.Space(pixels); }
    float ControlSpacing() const override { return layout.Spacing(); }
    Rect LastRect() const override { return layout.LastRect(); }
    void Label(std::string_view text, const GuiStyle& style, GuiOptions options = {}) override;
    bool Button(std::string_view text, const GuiStyle& style, GuiOptions options = {}) override;
    void ImageBox(const Image& image, GuiOptions options) override;
    std::string TextField(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                          GuiOptions options = {}) override;
    std::string TextArea(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                         GuiOptions options = {}) override;
    bool TextSubmitted() const override { return submitted; }
    bool BackPressed() const override;
    void LabelAt(Rect rect, std::string_view text, const GuiStyle& style) override;
    bool ButtonAt(Rect rect, std::string_view text, const GuiStyle& style) override;
    void DrawTexture(Rect rect, const Image& image) override;
    void DrawTexture(Rect rect, const Image& image, Rect uv) override;
    void BeginRotation(float degrees, Vec2 pivot) override;
    void EndRotation() override;
    float CalcHeight(std::string_view text, const GuiStyle& style, float width) const override;
    Vec2 CalcSize(std::string_view text, const GuiStyle& style) const override;

private:
    struct Rotation {
        int firstVertex;
        float degrees;
        Vec2 pivot;
    };
    struct ScrollDrag {
        float grab = 0;  // where on the thumb it was taken, from its top
    };

    bool Drawing() const { return event.type == GuiEventType::Repaint; }
    void BeginEvent(GuiEvent e);
    void Repaint(const std::function<void()>& onGui);
    ImFont* FontFor(const GuiStyle& style) const;
    const std::vector<TextLine>& Lines(const ImFont* font, float size, std::string_view text, float wrapWidth) const;
    void ForgetUnusedLines();
    float Size(const GuiStyle& style) const;
    ImU32 Tinted(Color c, float shade = 1) const;
    void DrawBackground(Rect rect, const GuiStyle& style, float shade);
    void DrawText(Rect rect, std::string_view text, const GuiStyle& style);
    bool DrawButton(Rect rect, std::string_view text, const GuiStyle& style);
    std::string EditText(Rect rect, std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                         bool multiline);
    // Whether this text box, the first of the repaint, is new on screen and takes the keyboard.
    bool TakesFocus(std::string_view id);
    struct EditorState {
        std::size_t caret = 0;   // byte offsets into the text
        std::size_t anchor = 0;  // the other end of the selection
        float scroll = 0;
        float wantX = -1;        // where up and down aim, kept over short lines
        float changedAt = 0;     // the caret blinks from the last change
        bool selecting = false;  // the mouse button went down in the box and is held
        bool followCaret = false;
    };
    std::string EditWrapped(Rect rect, std::string_view id, std::string_view text, int maxLength,
                            const GuiStyle& style);
    bool Edit(std::string& text, EditorState& state, const ImFont* font, float size, float wrapWidth);
    void DrawEditor(Rect rect, Rect inner, const std::string& text, const std::vector<TextLine>& lines,
                    const EditorState& state, bool active, ImFont* font, float size, const GuiStyle& style);
    std::vector<TextLine> EditorLines(const std::string& text, const ImFont* font, float size, float wrapWidth) const;
    static std::size_t LineOf(const std::vector<TextLine>& lines, std::size_t offset);
    static std::size_t OffsetAt(const ImFont* font, float size, const std::string& text, const TextLine& line, float x);
    static float XOf(const ImFont* font, float size, const std::string& text, const TextLine& line, std::size_t offset);
    void DrawScrollBar(const GuiLayout::ScrollView& view, unsigned id, float scroll);
    float DragScrollBar(const GuiLayout::ScrollView& view, unsigned id);
    ImTextureID TextureOf(const Image& image);
    void ImageDestroyed(Image& image) override;
    void ReleaseAll();

    GuiRenderer& renderer;
    ImGuiContext* context;
    mutable GuiFonts fonts;
    GuiLayout layout;
    GuiEvent event;
    bool enabled = true;
    Color tint{1, 1, 1, 1};
    float scrollBarWidth = 16;
    std::vector<Rotation> rotations;
    std::unordered_map<std::string, int> buttonCounts;
    std::unordered_map<std::string, std::string> lastTexts;
    std::unordered_map<ImGuiID, EditorState> editors;
    std::unordered_map<unsigned, ScrollDrag> scrollDrags;
    std::vector<unsigned> openScrollViews;
    int scrollViewCount = 0;
    bool submitted = false;        // Enter in the text box drawn last
    bool textBoxDrawn = false;     // in this repaint
    std::string firstTextBox;      // of this repaint
    std::string previousFirstBox;  // of the repaint before; empty when it had none
    std::unordered_set<Image*> uploaded;
    std::vector<ImTextureID> released;
    struct WrappedText {
        std::string text;
        const ImFont* font = nullptr;
        float size = 0;
        float wrapWidth = 0;
        std::vector<TextLine> lines;
        std::uint64_t usedInFrame = 0;
    };
    mutable std::unordered_map<std::size_t, WrappedText> lineCache;  // by a hash of text, font, size and width
    std::uint64_t frameNumber = 1;
    bool texturesChanged = true;        // since the last render
    std::size_t renderedSignature = 0;  // of the draw lists rendered last
    double changeIn = std::numeric_limits<double>::infinity();
    Rgba8 backdrop;  // of this frame: what the screen is cleared to
};

}  // namespace tarvex
