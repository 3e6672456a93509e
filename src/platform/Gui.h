#pragma once

#include <string>
#include <string_view>

#include "platform/Geometry.h"

namespace tarvex {

class Image;

enum class GuiEventType {
    Layout,       // controls are measured; nothing is drawn or pressed
    Repaint,      // controls are drawn; an adapter that reads input by itself reports presses here
    PointerDown,  // position
    PointerDrag,  // position, delta = movement since the previous pointer event
    PointerUp,    // position
    Used,         // an event that a handler consumed
};

struct GuiEvent {
    GuiEventType type = GuiEventType::Layout;
    Vec2 position;
    Vec2 delta;
};

enum class TextAlign { UpperLeft, UpperCenter, MiddleLeft, MiddleCenter };

struct GuiPadding {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;

    friend bool operator==(const GuiPadding&, const GuiPadding&) = default;
};

// A copyable style record. Hover and pressed looks are derived from the normal
// state by the adapter.
struct GuiStyle {
    int fontSize = 0;  // pixels; 0 is the toolkit's default size
    bool bold = false;
    bool wordWrap = false;
    TextAlign alignment = TextAlign::UpperLeft;
    Color textColor{0.9f, 0.9f, 0.9f, 1};
    // Drawn stretched behind the control; not owned, must outlive the style's use.
    const Image* background = nullptr;
    // Filled behind the control when there is no background image; alpha 0 draws nothing.
    Color backgroundColor{0, 0, 0, 0};
    GuiPadding padding;
    float fixedWidth = 0;   // 0: from the layout
    float fixedHeight = 0;  // 0: from the content

    // The toolkit's own styles, the starting point of every app style.
    static GuiStyle Label();
    static GuiStyle TextField();
    static GuiStyle Button();

    friend bool operator==(const GuiStyle&, const GuiStyle&) = default;
};

// How a control placed by the layout is sized. Width: a fixed width, else the
// natural width of its content, else (the default) the full width of a vertical
// group or an equal share of what a horizontal group's fixed-width controls leave.
// Height: a fixed height, else the style's fixed height, else the content's height;
// expandHeight takes all the height the controls after it leave in the area.
struct GuiOptions {
    float width = 0;
    float height = 0;
    bool naturalWidth = false;
    bool expandHeight = false;
};

// The immediate-mode GUI port. The host calls the app once per GUI event; the
// app redraws every control in each call and a control reports its press in
// the same call that draws it. All rectangles are screen coordinates. When a
// screen opens, its first text box takes the keyboard.
class Gui {
public:
    virtual ~Gui() = default;

    // The event being handled, and consuming it (its type becomes Used).
    virtual const GuiEvent& Event() const = 0;
    virtual void UseEvent() = 0;

    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    // The part of the screen that notches and system bars leave free, in
    // pixels with y measured upwards from the bottom edge.
    virtual Rect SafeArea() const = 0;

    // Controls drawn while disabled are dimmed and report no press.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    // Multiplies the backgrounds of the controls drawn after it.
    virtual void SetBackgroundTint(Color tint) = 0;
    // Width of every vertical scroll bar and its thumb from now on.
    virtual void SetScrollBarWidth(float width) = 0;
    virtual void ClearKeyboardFocus() = 0;

    // Automatic layout: an area stacks its controls top to bottom.
    virtual void BeginArea(Rect area) = 0;
    virtual void EndArea() = 0;
    // A row of controls side by side; see GuiOptions for how they share it.
    virtual void BeginHorizontal() = 0;
    virtual void EndHorizontal() = 0;
    // A vertical scroll view with no horizontal bar; its vertical bar shows only
    // when the content is taller than the view. Returns the offset to draw at
    // (kept within the content, moved by the scroll bar).
    virtual Vec2 BeginScrollView(Vec2 scroll, GuiOptions options) = 0;
    virtual void EndScrollView() = 0;
    virtual void Space(float pixels) = 0;
    // The gap the layout leaves between two controls, for a screen that
    // shares out its height before drawing.
    virtual float ControlSpacing() const = 0;
    // Screen rectangle of the last control or scroll view the layout placed.
    virtual Rect LastRect() const = 0;

    virtual void Label(std::string_view text, const GuiStyle& style, GuiOptions options = {}) = 0;
    virtual bool Button(std::string_view text, const GuiStyle& style, GuiOptions options = {}) = 0;
    // A box showing the image scaled to fit, kept in proportion.
    virtual void ImageBox(const Image& image, GuiOptions options) = 0;
    // Editable text; returns the text after this event. maxLength counts
    // characters; 0 or less is no limit. The id keeps the editing state apart.
    virtual std::string TextField(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                  GuiOptions options = {}) = 0;
    virtual std::string TextArea(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                 GuiOptions options = {}) = 0;
    // Enter was pressed in the text box drawn last, in this event: a one-line
    // box is done, a text area asks to send (Shift+Enter starts a new line
    // there instead). Only the box that has the keyboard sees it.
    virtual bool TextSubmitted() const = 0;
    // The Escape key (a device's back key) was pressed in this event.
    virtual bool BackPressed() const = 0;

    // Controls at a fixed rectangle, outside the layout.
    virtual void LabelAt(Rect rect, std::string_view text, const GuiStyle& style) = 0;
    virtual bool ButtonAt(Rect rect, std::string_view text, const GuiStyle& style) = 0;
    virtual void DrawTexture(Rect rect, const Image& image) = 0;
    // Draws the part of the image selected by uv (fractions of its size, v
    // counted from the bottom row as the pixels are), stretched over rect.
    virtual void DrawTexture(Rect rect, const Image& image, Rect uv) = 0;

    // Everything drawn until EndRotation is turned clockwise around pivot.
    virtual void BeginRotation(float degrees, Vec2 pivot) = 0;
    virtual void EndRotation() = 0;

    // Height of the text laid out in the style at the given width, padding included.
    virtual float CalcHeight(std::string_view text, const GuiStyle& style, float width) const = 0;
    // Natural size of the text in the style without wrapping, padding included.
    virtual Vec2 CalcSize(std::string_view text, const GuiStyle& style) const = 0;
};

}  // namespace tarvex
