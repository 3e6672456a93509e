#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "platform/desktop/gui/ImGuiGui.h"

// Text measuring and drawing share one line breaker, so a label is drawn on
// exactly the lines its measured height made room for.

namespace tarvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* NextCharacter(const char* s, const char* end) {
    unsigned int c = 0;
    return s + std::max(1, ImTextCharFromUtf8(&c, s, end));
}

// Calls line(begin, end) for each line of the text; wrapWidth 0 or less breaks only at line breaks.
template <typename Line>
int ForEachLine(const ImFont* font, float size, std::string_view text, float wrapWidth, Line&& line) {
    const char* s = text.data();
    const char* end = s + text.size();
    const float scale = size / font->FontSize;
    int lines = 0;
    while (s < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
        if (!lineEnd) lineEnd = end;
        bool wrapped = false;
        if (wrapWidth > 0) {
            const char* wrap = font->CalcWordWrapPositionA(scale, s, lineEnd, wrapWidth);
            if (wrap == s) wrap = NextCharacter(s, lineEnd);
            if (wrap < lineEnd) {
                lineEnd = wrap;
                wrapped = true;
            }
        }
        line(s, lineEnd);
        ++lines;
        s = lineEnd;
        if (wrapped) {
            while (s < end && IsBlank(*s)) ++s;
        } else if (s < end) {
            ++s;  // the line break
        }
    }
    return std::max(lines, 1);
}

float WrapWidth(const GuiStyle& style, float width) {
    return style.wordWrap ? std::max(1.0f, width - style.padding.left - style.padding.right) : 0.0f;
}

}  // namespace

ImFont* ImGuiGui::FontFor(const GuiStyle& style) const { return fonts.Find(style.fontSize, style.bold); }

float ImGuiGui::Size(const GuiStyle& style) const {
    return static_cast<float>(style.fontSize > 0 ? style.fontSize : GuiFonts::DefaultSize);
}

float ImGuiGui::CalcHeight(std::string_view text, const GuiStyle& style, float width) const {
    const float size = Size(style);
    int lines = ForEachLine(FontFor(style), size, text, WrapWidth(style, width), [](const char*, const char*) {});
    return size * static_cast<float>(lines) + style.padding.top + style.padding.bottom;
}

Vec2 ImGuiGui::CalcSize(std::string_view text, const GuiStyle& style) const {
    const ImFont* font = FontFor(style);
    const float size = Size(style);
    float widest = 0;
    int lines = ForEachLine(font, size, text, 0, [&](const char* b, const char* e) {
        widest = std::max(widest, font->CalcTextSizeA(size, FLT_MAX, 0, b, e).x);
    });
    return {std::ceil(widest) + style.padding.left + style.padding.right,
            size * static_cast<float>(lines) + style.padding.top + style.padding.bottom};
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
    float y = inner.y;
    if (middle) {
        int lines = ForEachLine(font, size, text, wrap, [](const char*, const char*) {});
        y += (inner.height - size * static_cast<float>(lines)) / 2;
    }
    Color c = style.textColor;
    if (!enabled) c.a *= 0.5f;
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32({c.r, c.g, c.b, c.a});
    ImDrawList* list = ImGui::GetWindowDrawList();
    ForEachLine(font, size, text, wrap, [&](const char* b, const char* e) {
        float x = inner.x;
        if (centred) x += (inner.width - font->CalcTextSizeA(size, FLT_MAX, 0, b, e).x) / 2;
        list->AddText(font, size, {std::floor(x), std::floor(y)}, colour, b, e);
        y += size;
    });
}

}  // namespace tarvex
