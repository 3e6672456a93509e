#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Gui.h"
#include "platform/gui/GuiLayout.h"
#include "platform/gui/PendingInput.h"

namespace tarvex {

enum class GuiControlKind { Label, Button, TextField, TextArea, ImageBox, Texture };

// One control as it was drawn in an event.
struct GuiControl {
    GuiControlKind kind = GuiControlKind::Label;
    std::string text;  // a text box's current text
    std::string id;    // a text box's id
    GuiStyle style;
    Rect rect;
    bool absolute = false;  // placed at a given rectangle, not by the layout
    bool enabled = true;
    Color tint{1, 1, 1, 1};
    const Image* image = nullptr;  // image boxes and textures
    Rect uv{0, 0, 1, 1};
    float rotation = 0;  // degrees clockwise around pivot
    Vec2 pivot;
};

// One line for a control: a label is its text, a button [Label], a disabled
// button [-Label-], a text box {text}, an image box <image WxH> (the image's
// pixels). Line breaks inside a text show as \n so a control stays one line.
std::string GuiDumpLine(const GuiControl& control);
// A texture of a single pixel is a flat fill (a background), not a picture.
bool IsDecoration(const GuiControl& control);
// The controls one per line, in draw order. Pictures drawn by DrawTexture
// (a camera preview, a ring) show as images; flat fills are left out.
std::string GuiDump(const std::vector<GuiControl>& controls);

// A Gui that draws nothing: it lays out and records every control of the
// current event, and takes presses, typing and pointer events from its driver
// (a test, or the text-mode host). Text is measured with a fixed metric: every
// character is half the font size wide and a line is 1.2 font sizes high.
class GuiRecorder : public Gui {
public:
    static constexpr int DefaultFontSize = 16;

    GuiRecorder(int screenWidth = 1280, int screenHeight = 720);

    // --- driving ---
    void SetScreenSize(int width, int height);
    // Pixels, y upwards from the bottom; by default the whole screen.
    void SetSafeArea(Rect area);
    // Starts an event: the record of the previous one is dropped, the enabled
    // flag and the tint are reset.
    void BeginEvent(GuiEvent event);
    void BeginEvent(GuiEventType type) { BeginEvent(GuiEvent{type, {}, {}}); }
    // Arms a press of the nth button (from 0, in draw order) with this text.
    // The next event that draws that button gets it, as a tap would: enabled,
    // the button reports it once; disabled, the press is dropped.
    void Press(std::string label, int nth = 0) { input.Press(std::move(label), nth); }
    GuiPress PressState() const { return input.PressState(); }
    // The next draw of the text box with this id (or this index among the
    // text boxes of that event) returns the text, cut to its maximum length;
    // a disabled text box drops it.
    void Type(std::string id, std::string text) { input.Type(std::move(id), std::move(text)); }
    void Type(int index, std::string text) { input.Type(index, std::move(text)); }
    // The next scroll view drawn returns this offset, as if its bar was moved.
    void MoveScrollBar(float y);
    // The next draw of the text box with this id reports Enter, as a key
    // press in it would.
    void PressEnter(std::string id) { enterFor = std::move(id); }
    // The next event reports the Escape key.
    void PressEscape() { escapeArmed = true; }

    // --- what was drawn ---
    const std::vector<GuiControl>& Controls() const { return controls; }
    const GuiControl* Find(std::string_view text, int nth = 0) const;
    std::string Dump() const { return GuiDump(controls); }
    int KeyboardFocusClears() const { return focusClears; }
    float ScrollBarWidth() const { return scrollBarWidth; }

    // --- Gui ---
    const GuiEvent& Event() const override { return event; }
    void UseEvent() override { event.type = GuiEventType::Used; }
    int ScreenWidth() const override { return width; }
    int ScreenHeight() const override { return height; }
    Rect SafeArea() const override;
    void SetEnabled(bool on) override { enabled = on; }
    bool Enabled() const override { return enabled; }
    void SetBackgroundTint(Color t) override { tint = t; }
    void SetScrollBarWidth(float w) override { scrollBarWidth = w; }
    void ClearKeyboardFocus() override { ++focusClears; }
    void BeginArea(Rect area) override { layout.BeginArea(area); }
    void EndArea() override { layout.EndArea(); }
    void BeginHorizontal() override { layout.BeginHorizontal(); }
    void EndHorizontal() override { layout.EndHorizontal(); }
    Vec2 BeginScrollView(Vec2 scroll, GuiOptions options) override;
    void EndScrollView() override { layout.EndScrollView(); }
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
    bool BackPressed() const override { return escapeNow; }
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
        float degrees;
        Vec2 pivot;
    };

    GuiControl& Record(GuiControlKind kind, std::string_view text, const GuiStyle& style, Rect rect);
    std::string TextBox(GuiControlKind kind, std::string_view id, std::string_view text, int maxLength,
                        const GuiStyle& style, GuiOptions options);

    int width;
    int height;
    std::optional<Rect> safeArea;
    GuiEvent event;
    bool enabled = true;
    Color tint{1, 1, 1, 1};
    float scrollBarWidth = 16;
    int focusClears = 0;
    GuiLayout layout;
    std::vector<GuiControl> controls;
    std::vector<Rotation> rotations;
    PendingInput input;
    std::optional<float> scrollBarMove;
    std::optional<std::string> enterFor;
    bool submitted = false;  // by the text box drawn last
    bool escapeArmed = false;
    bool escapeNow = false;
};

}  // namespace tarvex
