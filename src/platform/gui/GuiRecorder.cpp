/*
 * Plays the part of a GUI without drawing: each control gets a rectangle, is added to a list with
 * the enabled state, tint and rotation then in force, and takes its presses or typing from the
 * input object. BeginEvent starts a pass by emptying the list and resetting the state that belongs
 * to one event; afterwards Find and GuiDump read the list as data or as text. Text is measured by
 * fixed proportions of the font size, so the sizes do not depend on any installed font.
 */
#include "platform/gui/GuiRecorder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Image.h"
#include "platform/Utf8.h"

namespace tarvex {

namespace {

std::size_t CodePoints(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < s.size(); at += NextCodePoint(s, at).length) ++count;
    return count;
}

// Keeps a control on a single dump line: a line break shows as a backslash and an n, and a
// carriage return is dropped.
std::string OneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

float FontSize(const GuiStyle& style) {
    return static_cast<float>(style.fontSize > 0 ? style.fontSize : GuiRecorder::DefaultFontSize);
}

// Lines a paragraph takes when at most perLine characters fit on a line:
// greedy by words, and a word longer than a line is broken across lines.
int WrappedLines(std::string_view paragraph, std::size_t perLine) {
    int lines = 1;
    std::size_t used = 0;
    std::size_t start = 0;
    while (start <= paragraph.size()) {
        std::size_t end = std::min(paragraph.find(' ', start), paragraph.size());
        std::size_t word = CodePoints(paragraph.substr(start, end - start));
        start = end + 1;
        if (used > 0 && used + 1 + word <= perLine) {
            used += 1 + word;
            continue;
        }
        if (used > 0) ++lines;
        // A word of 25 characters at 10 per line adds 2 lines and leaves 5 characters on the last
        // one. A word of exactly 10 adds none, hence the word - 1.
        std::size_t extra = word == 0 ? 0 : (word - 1) / perLine;
        lines += static_cast<int>(extra);
        used = word - extra * perLine;
    }
    return lines;
}

}  // namespace

std::string GuiDumpLine(const GuiControl& c) {
    switch (c.kind) {
        case GuiControlKind::Label:
            return OneLine(c.text);
        case GuiControlKind::Button:
            return c.enabled ? "[" + OneLine(c.text) + "]" : "[-" + OneLine(c.text) + "-]";
        case GuiControlKind::TextField:
        case GuiControlKind::TextArea:
            return "{" + OneLine(c.text) + "}";
        case GuiControlKind::ImageBox:
        case GuiControlKind::Texture:
            if (!c.image) return "<image>";
            return "<image " + std::to_string(c.image->Width()) + "x" + std::to_string(c.image->Height()) + ">";
    }
    return {};
}

// A missing or 1x1 texture has no picture worth a line, so GuiDump leaves it out; an ImageBox is
// listed whatever its size.
bool IsDecoration(const GuiControl& c) {
    return c.kind == GuiControlKind::Texture && (!c.image || (c.image->Width() == 1 && c.image->Height() == 1));
}

std::string GuiDump(const std::vector<GuiControl>& controls) {
    std::string out;
    for (const GuiControl& c : controls) {
        if (IsDecoration(c)) continue;
        out += GuiDumpLine(c);
        out += '\n';
    }
    return out;
}

GuiRecorder::GuiRecorder(int screenWidth, int screenHeight) : width(screenWidth), height(screenHeight) {
    // Opens the screen container, so that controls can be placed even before the first BeginEvent.
    layout.BeginPass(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)});
}

// The layout uses the new size from the next BeginEvent on, whereas SafeArea, if no area was set,
// follows it at once.
void GuiRecorder::SetScreenSize(int w, int h) {
    width = w;
    height = h;
}

void GuiRecorder::SetSafeArea(Rect area) { safeArea = area; }

Rect GuiRecorder::SafeArea() const {
    return safeArea.value_or(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)});
}

void GuiRecorder::BeginEvent(GuiEvent e) {
    event = e;
    enabled = true;
    tint = {1, 1, 1, 1};
    controls.clear();
    rotations.clear();
    input.BeginEvent();
    submitted = false;
    // An armed escape counts for this one event only. A pending enterFor or scrollBarMove is not
    // cleared here, as each waits for its text box or scroll view to come.
    escapeNow = std::exchange(escapeArmed, false);
    layout.BeginPass(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)});
}

void GuiRecorder::MoveScrollBar(float y) { scrollBarMove = y; }

const GuiControl* GuiRecorder::Find(std::string_view text, int nth) const {
    for (const GuiControl& c : controls)
        if (c.kind != GuiControlKind::Texture && c.text == text && nth-- == 0) return &c;
    return nullptr;
}

GuiControl& GuiRecorder::Record(GuiControlKind kind, std::string_view text, const GuiStyle& style, Rect rect) {
    GuiControl& c = controls.emplace_back();
    c.kind = kind;
    c.text = std::string(text);
    c.style = style;
    c.rect = rect;
    c.enabled = enabled;
    c.tint = tint;
    if (!rotations.empty()) {
        c.rotation = rotations.back().degrees;
        c.pivot = rotations.back().pivot;
    }
    return c;
}

void GuiRecorder::Label(std::string_view text, const GuiStyle& style, GuiOptions options) {
    Record(GuiControlKind::Label, text, style, layout.PlaceText(text, style, options, *this));
}

bool GuiRecorder::Button(std::string_view text, const GuiStyle& style, GuiOptions options) {
    Record(GuiControlKind::Button, text, style, layout.PlaceText(text, style, options, *this));
    return input.TakePress(text, enabled);
}

void GuiRecorder::ImageBox(const Image& image, GuiOptions options) {
    // At least 1, because the height is divided by it. A 200x100 image given a width of 50 becomes
    // 100 * 50 / 200 = 25 high.
    float w = static_cast<float>(std::max(1, image.Width()));
    float h = static_cast<float>(image.Height());
    Rect rect = layout.Place(options, w, [&](float width) { return h * width / w; });
    // Only the address is kept, so the image has to live as long as the list is read; GuiDumpLine
    // asks it for its size.
    Record(GuiControlKind::ImageBox, {}, GuiStyle::Label(), rect).image = &image;
}

std::string GuiRecorder::TextBox(GuiControlKind kind, std::string_view id, std::string_view text, int maxLength,
                                 const GuiStyle& style, GuiOptions options) {
    std::string result = input.TakeTyping(id, maxLength, enabled).value_or(std::string(text));
    // Tells about the latest text box only, as each one overwrites it. A disabled box leaves
    // enterFor waiting, since it is reset only when the submit counts.
    submitted = enabled && enterFor == id;
    if (submitted) enterFor.reset();
    Rect rect = layout.PlaceText(result, style, options, *this);
    Record(kind, result, style, rect).id = std::string(id);
    return result;
}

std::string GuiRecorder::TextField(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                   GuiOptions options) {
    return TextBox(GuiControlKind::TextField, id, text, maxLength, style, options);
}

std::string GuiRecorder::TextArea(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                  GuiOptions options) {
    return TextBox(GuiControlKind::TextArea, id, text, maxLength, style, options);
}

void GuiRecorder::LabelAt(Rect rect, std::string_view text, const GuiStyle& style) {
    Record(GuiControlKind::Label, text, style, rect).absolute = true;
}

bool GuiRecorder::ButtonAt(Rect rect, std::string_view text, const GuiStyle& style) {
    Record(GuiControlKind::Button, text, style, rect).absolute = true;
    return input.TakePress(text, enabled);
}

void GuiRecorder::DrawTexture(Rect rect, const Image& image) { DrawTexture(rect, image, Rect{0, 0, 1, 1}); }

void GuiRecorder::DrawTexture(Rect rect, const Image& image, Rect uv) {
    GuiControl& c = Record(GuiControlKind::Texture, {}, GuiStyle{}, rect);
    c.absolute = true;
    c.image = &image;
    c.uv = uv;
}

Vec2 GuiRecorder::BeginScrollView(Vec2 scroll, GuiOptions options) {
    layout.BeginScrollView(scroll, options, scrollBarWidth);
    // The first scroll view begun uses up the move. It has to happen before anything is placed
    // inside, or ScrollTo ignores it, and the position is then read back from the layout because
    // it may have changed.
    if (scrollBarMove) {
        layout.ScrollTo(*scrollBarMove);
        scrollBarMove.reset();
    }
    return layout.CurrentScrollView()->scroll;
}

void GuiRecorder::BeginRotation(float degrees, Vec2 pivot) {
    // Nested angles add up: 15 inside 30 records 45, with the inner pivot.
    float total = degrees + (rotations.empty() ? 0 : rotations.back().degrees);
    rotations.push_back({total, pivot});
}

void GuiRecorder::EndRotation() {
    if (!rotations.empty()) rotations.pop_back();
}

Vec2 GuiRecorder::CalcSize(std::string_view text, const GuiStyle& style) const {
    float size = FontSize(style);
    std::size_t widest = 0;
    int lines = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        widest = std::max(widest, CodePoints(text.substr(start, end == std::string_view::npos ? end : end - start)));
        ++lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // "ab" above "cde" at size 20 without padding is 3 characters by 2 lines: 0.5 * 20 * 3 = 30
    // wide and 1.2 * 20 * 2 = 48 high. Empty text still counts as one line.
    return {0.5f * size * static_cast<float>(widest) + style.padding.left + style.padding.right,
            1.2f * size * static_cast<float>(lines) + style.padding.top + style.padding.bottom};
}

float GuiRecorder::CalcHeight(std::string_view text, const GuiStyle& style, float width) const {
    if (!style.wordWrap) return CalcSize(text, style).y;
    float size = FontSize(style);
    float inner = width - style.padding.left - style.padding.right;
    // At size 20 an inner width of 105 holds floor(105 / 10) = 10 characters. The lower limit of 1
    // covers boxes narrower than a character and keeps WrappedLines from dividing by zero.
    auto perLine = static_cast<std::size_t>(std::max(1.0f, std::floor(inner / (0.5f * size))));
    int lines = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        lines += WrappedLines(text.substr(start, end == std::string_view::npos ? end : end - start), perLine);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return 1.2f * size * static_cast<float>(lines) + style.padding.top + style.padding.bottom;
}

}  // namespace tarvex
