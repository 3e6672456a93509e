/*
 * Turns a style into a font, a pixel size and a wrap width, which together with the text select an
 * entry of lineCache. Lines fills that entry through BreakLines and stamps it with the frame
 * number, by which ForgetUnusedLines later drops it. Cached lines are byte offsets, so they hold
 * no pointer into a caller's text and are applied to whichever equal text is passed next. A row is
 * exactly the font size high, in measuring and drawing alike.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/desktop/gui/ImGuiGui.h"

// Text measuring and drawing share one line breaker, so a label is drawn on
// exactly the lines its measured height made room for.

namespace tarvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Steps at least one byte, even where the decoder consumes none, so a caller cannot stand still.
const char* NextCharacter(const char* s, const char* end) {
    unsigned int c = 0;
    return s + std::max(1, ImTextCharFromUtf8(&c, s, end));
}

// The lines of a text as offsets into it; wrapWidth 0 or less breaks only at line breaks.
std::vector<TextLine> BreakLines(const ImFont* font, float size, std::string_view text, float wrapWidth) {
    std::vector<TextLine> lines;
    const char* begin = text.data();
    const char* s = begin;
    const char* end = s + text.size();
    // ImGui wraps by a scale relative to the font's own size: size 30 in a font of 20 is 1.5.
    const float scale = size / font->FontSize;
    while (s < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
        if (!lineEnd) lineEnd = end;
        bool wrapped = false;
        if (wrapWidth > 0) {
            const char* wrap = font->CalcWordWrapPositionA(scale, s, lineEnd, wrapWidth);
            // Not even one character fits: take one anyway, or the loop would never end. On an
            // empty line this lands past lineEnd, so the line stays empty and does not count as
            // wrapped.
            if (wrap == s) wrap = NextCharacter(s, lineEnd);
            if (wrap < lineEnd) {
                lineEnd = wrap;
                wrapped = true;
            }
        }
        lines.push_back({static_cast<std::uint32_t>(s - begin), static_cast<std::uint32_t>(lineEnd - begin)});
        s = lineEnd;
        // Blanks at a wrap belong to neither line: "ab cd" wrapped after "ab" gives {0, 2} and {3,
        // 5}. Blanks after a real line break are kept as indentation.
        if (wrapped) {
            while (s < end && IsBlank(*s)) ++s;
        } else if (s < end) {
            ++s;  // the line break
        }
    }
    // A final line break adds no empty line: "a\n" gives just {0, 1}. An empty text gives no
    // lines, which is why the measuring code counts at least one.
    return lines;
}

std::size_t LinesKey(const ImFont* font, float size, std::string_view text, float wrapWidth) {
    std::size_t key = std::hash<std::string_view>{}(text);
    key = key * 31 + std::hash<const void*>{}(font);
    key = key * 31 + std::hash<float>{}(size);
    return key * 31 + std::hash<float>{}(wrapWidth);
}

// The floor of 1 matters because 0 tells BreakLines not to wrap: a width of 10 with 8 of padding
// on each side still wraps, at one pixel.
float WrapWidth(const GuiStyle& style, float width) {
    return style.wordWrap ? std::max(1.0f, width - style.padding.left - style.padding.right) : 0.0f;
}

}  // namespace

ImFont* ImGuiGui::FontFor(const GuiStyle& style) const { return fonts.Find(style.fontSize, style.bold); }

float ImGuiGui::Size(const GuiStyle& style) const {
    return static_cast<float>(style.fontSize > 0 ? style.fontSize : GuiFonts::DefaultSize);
}

// Breaking a long text into lines is the costliest part of a frame, and the
// same text is measured for the layout, measured again for the repaint and
// then drawn, every frame: its lines are kept while it is in use.
const std::vector<TextLine>& ImGuiGui::Lines(const ImFont* font, float size, std::string_view text,
                                             float wrapWidth) const {
    const std::size_t key = LinesKey(font, size, text, wrapWidth);
    auto [it, added] = lineCache.try_emplace(key);
    WrappedText& entry = it->second;
    // Different texts can share a hash, so every input is compared and a mismatch overwrites the
    // entry. The returned reference holds until that happens or ForgetUnusedLines erases the
    // entry.
    if (added || entry.text != text || entry.font != font || entry.size != size || entry.wrapWidth != wrapWidth) {
        entry.text.assign(text);
        entry.font = font;
        entry.size = size;
        entry.wrapWidth = wrapWidth;
        entry.lines = BreakLines(font, size, text, wrapWidth);
    }
    entry.usedInFrame = frameNumber;
    return entry.lines;
}

// Texts not measured in the last frame are gone from the screen.
void ImGuiGui::ForgetUnusedLines() {
    ++frameNumber;
    // An entry last used in frame 7 survives the step to 8, since 7 + 1 < 8 is false, and goes at
    // the step to 9.
    std::erase_if(lineCache, [this](const auto& item) { return item.second.usedInFrame + 1 < frameNumber; });
}

float ImGuiGui::CalcHeight(std::string_view text, const GuiStyle& style, float width) const {
    const float size = Size(style);
    const std::size_t lines =
        std::max<std::size_t>(1, Lines(FontFor(style), size, text, WrapWidth(style, width)).size());
    return size * static_cast<float>(lines) + style.padding.top + style.padding.bottom;
}

Vec2 ImGuiGui::CalcSize(std::string_view text, const GuiStyle& style) const {
    const ImFont* font = FontFor(style);
    const float size = Size(style);
    float widest = 0;
    // Measured with no wrapping, even for a style with wordWrap.
    const std::vector<TextLine>& lines = Lines(font, size, text, 0);
    for (const TextLine& line : lines)
        widest =
            std::max(widest, font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + line.begin, text.data() + line.end).x);
    // The width is rounded up so that the box is not a fraction narrower than its widest line.
    return {
        std::ceil(widest) + style.padding.left + style.padding.right,
        size * static_cast<float>(std::max<std::size_t>(1, lines.size())) + style.padding.top + style.padding.bottom};
}

void ImGuiGui::DrawText(Rect rect, std::string_view text, const GuiStyle& style) {
    ImFont* font = FontFor(style);
    const float size = Size(style);
    const float wrap = WrapWidth(style, rect.width);
    const Rect inner{rect.x + style.padding.left, rect.y + style.padding.top,
                     rect.width - style.padding.left - style.padding.right,
                     rect.height - style.padding.top - style.padding.bottom};
    const bool centred = style.alignment == TextAlign::UpperCenter || style.alignment == TextAlign::MiddleCenter;
    const bool middle = style.alignment == TextAlign::MiddleLeft || style.alignment == TextAlign::MiddleCenter;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Scrolled out of view: neither broken into lines nor drawn.
    const ImVec2 clipMin = list->GetClipRectMin();
    const ImVec2 clipMax = list->GetClipRectMax();
    if (rect.y >= clipMax.y || rect.Bottom() <= clipMin.y || rect.x >= clipMax.x || rect.Right() <= clipMin.x) return;
    const std::vector<TextLine>& lines = Lines(font, size, text, wrap);
    float y = inner.y;
    // Two lines of 20 in an inner height of 60 start 10 down. Text taller than the box gives a
    // negative shift and sticks out equally above and below.
    if (middle) y += (inner.height - size * static_cast<float>(std::max<std::size_t>(1, lines.size()))) / 2;
    Color c = style.textColor;
    if (!enabled) c.a *= 0.5f;
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32({c.r, c.g, c.b, c.a});
    for (const TextLine& line : lines) {
        const char* b = text.data() + line.begin;
        const char* e = text.data() + line.end;
        float x = inner.x;
        // Each line is centred by its own width, not as a block.
        if (centred) x += (inner.width - font->CalcTextSizeA(size, FLT_MAX, 0, b, e).x) / 2;
        // Lines outside the clip are skipped, but y still advances past them. Whole-pixel
        // positions keep the glyphs from blurring.
        if (y + size > clipMin.y && y < clipMax.y)
            list->AddText(font, size, {std::floor(x), std::floor(y)}, colour, b, e);
        y += size;
    }
}

}  // namespace tarvex
