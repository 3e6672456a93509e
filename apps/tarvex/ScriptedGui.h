#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Gui.h"
#include "platform/gui/GuiRecorder.h"
#include "platform/gui/PendingInput.h"

namespace tarvex {

// A control as the last repaint drew it, kept after the event so the host
// can print it, match script commands against it and check its placement.
struct DrawnControl {
    GuiControl control;        // image left null: the image may be gone by the time this is read
    std::string line;          // the control as one printed line
    std::optional<Rect> view;  // the scroll view it was drawn in, if any
    bool rotated = false;
    bool flat = false;  // a flat fill, left out of the printed screen
};

// The Gui the app draws into: every call goes on to the real adapter (the
// window or the headless one), and what the repaint event drew is kept. A
// script's press or typing is given to the app here, in the repaint, as a
// tap on the window would reach it, so it works the same with every adapter.
class ScriptedGui final : public Gui {
public:
    explicit ScriptedGui(Gui& adapter) : adapter(adapter) {}

    // The host brackets each GUI event with these.
    void BeginEvent();
    void EndEvent();

    // The controls of the last repaint, in draw order.
    const std::vector<DrawnControl>& Screen() const { return screen; }
    // The screen as printed: one line per control; or only its buttons, or all but them.
    enum class Part { All, Buttons, AllButButtons };
    std::string Dump(Part part = Part::All) const;
    // Repaints so far; tells a reader whether Screen() is newer than what it saw.
    long Repaints() const { return repaints; }

    // The next repaint gives a press to the first enabled button with exactly this text.
    void Press(std::string label);
    // The next repaint that draws the first text box enabled gives it this text.
    void Type(std::string text);
    // Whether the press or typing asked for last has reached the app.
    bool Delivered() const { return !input.Armed(); }

    // --- Gui ---
    const GuiEvent& Event() const override { return adapter.Event(); }
    void UseEvent() override { adapter.UseEvent(); }
    int ScreenWidth() const override { return adapter.ScreenWidth(); }
    int ScreenHeight() const override { return adapter.ScreenHeight(); }
    Rect SafeArea() const override { return adapter.SafeArea(); }
    void SetEnabled(bool on) override { adapter.SetEnabled(on); }
    bool Enabled() const override { return adapter.Enabled(); }
    void SetBackgroundTint(Color tint) override { adapter.SetBackgroundTint(tint); }
    void SetScrollBarWidth(float width) override { adapter.SetScrollBarWidth(width); }
    void ClearKeyboardFocus() override { adapter.ClearKeyboardFocus(); }
    void BeginArea(Rect area) override { adapter.BeginArea(area); }
    void EndArea() override { adapter.EndArea(); }
    void BeginHorizontal() override { adapter.BeginHorizontal(); }
    void EndHorizontal() override { adapter.EndHorizontal(); }
    Vec2 BeginScrollView(Vec2 scroll, GuiOptions options) override;
    void EndScrollView() override;
    void Space(float pixels) override { adapter.Space(pixels); }
    float ControlSpacing() const override { return adapter.ControlSpacing(); }
    Rect LastRect() const override { return adapter.LastRect(); }
    void Label(std::string_view text, const GuiStyle& style, GuiOptions options = {}) override;
    bool Button(std::string_view text, const GuiStyle& style, GuiOptions options = {}) override;
    void ImageBox(const Image& image, GuiOptions options) override;
    std::string TextField(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                          GuiOptions options = {}) override;
    std::string TextArea(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                         GuiOptions options = {}) override;
    bool TextSubmitted() const override { return adapter.TextSubmitted(); }
    bool BackPressed() const override { return adapter.BackPressed(); }
    void LabelAt(Rect rect, std::string_view text, const GuiStyle& style) override;
    bool ButtonAt(Rect rect, std::string_view text, const GuiStyle& style) override;
    void DrawTexture(Rect rect, const Image& image) override;
    void DrawTexture(Rect rect, const Image& image, Rect uv) override;
    void BeginRotation(float degrees, Vec2 pivot) override;
    void EndRotation() override;
    float CalcHeight(std::string_view text, const GuiStyle& style, float width) const override {
        return adapter.CalcHeight(text, style, width);
    }
    Vec2 CalcSize(std::string_view text, const GuiStyle& style) const override { return adapter.CalcSize(text, style); }

private:
    void Record(GuiControlKind kind, std::string_view text, Rect rect, bool absolute, const Image* image = nullptr);
    bool TakePress(std::string_view text);
    std::optional<std::string> TakeTyping(std::string_view id, int maxLength);

    Gui& adapter;
    bool repainting = false;
    std::vector<DrawnControl> drawing;
    std::vector<DrawnControl> screen;
    std::vector<Rect> views;
    int rotations = 0;
    long repaints = 0;
    // A script waits for its control: a press or typing stays armed until it
    // is drawn enabled.
    PendingInput input{WhenDisabled::Wait};
};

}  // namespace tarvex
