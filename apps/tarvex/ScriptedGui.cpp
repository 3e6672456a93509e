/*
 * Forwards the app's drawing calls to the wrapped adapter and, during a repaint, records the
 * controls and feeds in the script's pending press or typing. BeginEvent empties the working list,
 * Record appends to it, and EndEvent publishes it as the screen in one move, so readers see a
 * finished frame and not a partial one. Laid-out controls go to the adapter first, because
 * LastRect gives their place only afterwards. Open scroll views and rotations are tracked
 * alongside, to mark the controls drawn inside them.
 */
#include "ScriptedGui.h"

#include <string>
#include <string_view>

#include "platform/Image.h"

namespace tarvex {
namespace {

// The dump goes to a terminal, and its texts come from outside (a company
// name, an answer): a control character or an escape sequence in them must
// show as what it is, not act on the terminal. C1 controls (U+0080 to U+009F,
// two bytes in UTF-8) count too; some terminals obey them.
std::string Printable(std::string_view line) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Past the end this is 0, so a lone 0xc2 as the last byte is copied unchanged.
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (c < 0x20 || c == 0x7f) {
            // Two hex digits, high half first: an escape byte, 0x1b, prints as \x1b.
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 0xf];
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += "\\u00";
            out += Hex[next >> 4];
            out += Hex[next & 0xf];
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void ScriptedGui::BeginEvent() {
    repainting = adapter.Event().type == GuiEventType::Repaint;
    drawing.clear();
    views.clear();
    rotations = 0;
    input.BeginEvent();
}

void ScriptedGui::EndEvent() {
    // Other events draw nothing that is kept, so the screen of the last repaint stays readable
    // through them.
    if (!repainting) return;
    screen = std::move(drawing);
    // A moved-from vector has unspecified contents; clearing makes it surely empty.
    drawing.clear();
    ++repaints;
    repainting = false;
}

std::string ScriptedGui::Dump(Part part) const {
    std::string out;
    for (const DrawnControl& c : screen) {
        if (c.control.kind == GuiControlKind::Texture && c.flat) continue;
        const bool button = c.control.kind == GuiControlKind::Button;
        if ((part == Part::Buttons && !button) || (part == Part::AllButButtons && button)) continue;
        out += Printable(c.line);
        out += '\n';
    }
    return out;
}

void ScriptedGui::Press(std::string label) {
    // Drops a request still waiting, so Delivered speaks for the new one alone.
    input.Clear();
    input.Press(std::move(label));
}

void ScriptedGui::Type(std::string text) {
    input.Clear();
    input.Type(0, std::move(text));
}

void ScriptedGui::Record(GuiControlKind kind, std::string_view text, Rect rect, bool absolute, const Image* image) {
    if (!repainting) return;
    DrawnControl& drawn = drawing.emplace_back();
    GuiControl& c = drawn.control;
    c.kind = kind;
    // Copied, because the view may point at text that is gone once the call returns.
    c.text = std::string(text);
    c.rect = rect;
    c.absolute = absolute;
    c.enabled = adapter.Enabled();
    c.image = image;
    // The printed line and the flat mark are worked out while the image pointer is still set; it
    // is cleared right after, as the record outlives the call.
    drawn.line = GuiDumpLine(c);
    drawn.flat = IsDecoration(c);
    c.image = nullptr;
    // The innermost open view; controls placed by an absolute rect get none.
    if (!views.empty() && !absolute) drawn.view = views.back();
    drawn.rotated = rotations > 0;
}

// Input reaches the app only in a repaint, the event whose controls the script saw.
bool ScriptedGui::TakePress(std::string_view text) { return repainting && input.TakePress(text, adapter.Enabled()); }

std::optional<std::string> ScriptedGui::TakeTyping(std::string_view id, int maxLength) {
    if (!repainting) return std::nullopt;
    return input.TakeTyping(id, maxLength, adapter.Enabled());
}

Vec2 ScriptedGui::BeginScrollView(Vec2 scroll, GuiOptions options) {
    Vec2 offset = adapter.BeginScrollView(scroll, options);
    views.push_back(adapter.LastRect());
    return offset;
}

void ScriptedGui::EndScrollView() {
    adapter.EndScrollView();
    // An unmatched end must not reach pop_back, which is undefined on an empty vector.
    if (!views.empty()) views.pop_back();
}

void ScriptedGui::Label(std::string_view text, const GuiStyle& style, GuiOptions options) {
    adapter.Label(text, style, options);
    Record(GuiControlKind::Label, text, adapter.LastRect(), false);
}

bool ScriptedGui::Button(std::string_view text, const GuiStyle& style, GuiOptions options) {
    bool pressed = adapter.Button(text, style, options);
    Record(GuiControlKind::Button, text, adapter.LastRect(), false);
    // TakePress stands first so that it runs even when the adapter reports a press too; the other
    // way round, || would skip it and leave the script's press armed.
    return TakePress(text) || pressed;
}

// Uses the overload below with the whole image as source, so the texture is recorded once.
void ScriptedGui::DrawTexture(Rect rect, const Image& image) { DrawTexture(rect, image, Rect{0, 0, 1, 1}); }

void ScriptedGui::DrawTexture(Rect rect, const Image& image, Rect uv) {
    adapter.DrawTexture(rect, image, uv);
    Record(GuiControlKind::Texture, {}, rect, true, &image);
}

void ScriptedGui::ImageBox(const Image& image, GuiOptions options) {
    adapter.ImageBox(image, options);
    Record(GuiControlKind::ImageBox, {}, adapter.LastRect(), false, &image);
}

std::string ScriptedGui::TextField(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                   GuiOptions options) {
    // Typed text goes in as the app's own text, which every adapter shows as it is.
    const auto typed = TakeTyping(id, maxLength);
    std::string result = adapter.TextField(id, typed ? *typed : text, maxLength, style, options);
    // Records what the adapter returned, so typed text can show on the screen of the same repaint
    // that delivered it.
    Record(GuiControlKind::TextField, result, adapter.LastRect(), false);
    return result;
}

std::string ScriptedGui::TextArea(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                  GuiOptions options) {
    const auto typed = TakeTyping(id, maxLength);
    std::string result = adapter.TextArea(id, typed ? *typed : text, maxLength, style, options);
    Record(GuiControlKind::TextArea, result, adapter.LastRect(), false);
    return result;
}

void ScriptedGui::LabelAt(Rect rect, std::string_view text, const GuiStyle& style) {
    adapter.LabelAt(rect, text, style);
    Record(GuiControlKind::Label, text, rect, true);
}

bool ScriptedGui::ButtonAt(Rect rect, std::string_view text, const GuiStyle& style) {
    bool pressed = adapter.ButtonAt(rect, text, style);
    Record(GuiControlKind::Button, text, rect, true);
    return TakePress(text) || pressed;
}

void ScriptedGui::BeginRotation(float degrees, Vec2 pivot) {
    adapter.BeginRotation(degrees, pivot);
    ++rotations;
}

void ScriptedGui::EndRotation() {
    adapter.EndRotation();
    // Kept from going below zero, or a later rotation would only bring the count back to 0 and its
    // controls would not be marked rotated.
    if (rotations > 0) --rotations;
}

}  // namespace tarvex
