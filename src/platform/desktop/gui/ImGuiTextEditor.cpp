#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "platform/Utf8.h"
#include "platform/desktop/gui/ImGuiGui.h"

// The multi-line text box. Dear ImGui 1.86's multi-line input cannot wrap
// words, and a dictated problem is one long line, so this box is an editor of
// its own on ImGui's primitives: it lays the text out with the same line
// breaker as the labels and keeps the usual editing (caret, selection by mouse
// and shift, the clipboard, line and word-free moves by arrow keys).

namespace tarvex {

namespace {

constexpr float BlinkPeriod = 1.2f;  // ImGui's own caret: on for 0.8 s, off for 0.4 s
constexpr float BlinkOn = 0.8f;
constexpr Color SelectionColor{0.26f, 0.59f, 0.98f, 0.35f};

std::size_t NextOffset(const std::string& text, std::size_t at) {
    return at >= text.size() ? text.size() : std::min(text.size(), at + NextCodePoint(text, at).length);
}

// The start of the character before `at`, found walking forward so that a
// malformed stretch steps back as the one unit it is going forward.
std::size_t PreviousOffset(const std::string& text, std::size_t at) {
    std::size_t from = at > 8 ? at - 8 : 0;  // no UTF-8 sequence or bad stretch is longer
    while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
    std::size_t previous = from;
    for (std::size_t next = from; next < at; next = NextOffset(text, next)) previous = next;
    return previous;
}

std::size_t CodePointCount(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at = NextOffset(text, at)) ++count;
    return count;
}

std::string FirstCodePoints(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < text.size(); ++i) at = NextOffset(text, at);
    return text.substr(0, at);
}

bool Pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); }

}  // namespace

// The rows of the box: the text's lines, and an empty one to put the caret
// on after a final line break (or in an empty box).
std::vector<TextLine> ImGuiGui::EditorLines(const std::string& text, const ImFont* font, float size,
                                            float wrapWidth) const {
    std::vector<TextLine> lines = Lines(font, size, text, wrapWidth);
    if (text.empty() || text.back() == '\n') {
        const auto end = static_cast<std::uint32_t>(text.size());
        lines.push_back({end, end});
    }
    return lines;
}

// The line that holds the caret at `offset`: the last one beginning at or
// before it, so a caret at a wrap point stands at the start of the next row.
std::size_t ImGuiGui::LineOf(const std::vector<TextLine>& lines, std::size_t offset) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].begin <= offset) line = i;
    return line;
}

// The byte offset in `line` closest to x pixels from the line's start.
std::size_t ImGuiGui::OffsetAt(const ImFont* font, float size, const std::string& text, const TextLine& line, float x) {
    std::size_t at = line.begin;
    float left = 0;
    while (at < line.end) {
        const std::size_t next = NextOffset(text, at);
        const float width = font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + at, text.data() + next).x;
        if (x < left + width / 2) return at;
        left += width;
        at = next;
    }
    return line.end;
}

float ImGuiGui::XOf(const ImFont* font, float size, const std::string& text, const TextLine& line, std::size_t offset) {
    const std::size_t end = std::clamp<std::size_t>(offset, line.begin, line.end);
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + line.begin, text.data() + end).x;
}

std::string ImGuiGui::EditWrapped(Rect rect, std::string_view id, std::string_view current, int maxLength,
                                  const GuiStyle& style) {
    std::string text(current);
    const ImGuiID iid = ImGui::GetID(("##" + std::string(id)).c_str());
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    EditorState& state = editors[iid];
    // Text the app changed during an edit (dictation, Clear, a question sent)
    // wins over the edit; the box keeps the keyboard, typing on at its end.
    auto last = lastTexts.find(std::string(id));
    if (context->ActiveId == iid && last != lastTexts.end() && last->second != text)
        state.caret = state.anchor = text.size();
    state.caret = std::min(state.caret, text.size());
    state.anchor = std::min(state.anchor, text.size());

    ImFont* font = FontFor(style);
    const float size = Size(style);
    const Rect inner{rect.x + style.padding.left, rect.y + style.padding.top,
                     std::max(1.0f, rect.width - style.padding.left - style.padding.right),
                     std::max(size, rect.height - style.padding.top - style.padding.bottom)};
    const ImRect bb({rect.x, rect.y}, {rect.Right(), rect.Bottom()});
    if (!ImGui::ItemAdd(bb, iid)) return text;

    const ImGuiIO& io = context->IO;
    const bool hovered = enabled && ImGui::ItemHoverable(bb, iid);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    const auto offsetAt = [&](ImVec2 p) {
        const std::vector<TextLine> lines = EditorLines(text, font, size, inner.width);
        const float row = std::floor((p.y - inner.y + state.scroll) / size);
        const auto index = static_cast<std::size_t>(std::clamp(row, 0.0f, static_cast<float>(lines.size() - 1)));
        return OffsetAt(font, size, text, lines[index], p.x - inner.x);
    };

    submitted = false;
    if (TakesFocus(id)) {
        ImGui::SetActiveID(iid, window);
        ImGui::SetFocusID(iid, window);
        state.caret = state.anchor = text.size();
    }
    if (enabled && ImGui::IsMouseClicked(0)) {
        if (hovered) {
            ImGui::SetActiveID(iid, window);
            ImGui::SetFocusID(iid, window);
            ImGui::FocusWindow(window);
            state.caret = offsetAt(io.MousePos);
            if (!io.KeyShift) state.anchor = state.caret;
            state.selecting = true;
            state.wantX = -1;
            state.changedAt = static_cast<float>(ImGui::GetTime());
        } else if (context->ActiveId == iid) {
            ImGui::ClearActiveID();
        }
    }
    const bool active = enabled && context->ActiveId == iid;
    if (!active || !io.MouseDown[0]) state.selecting = false;
    if (active && state.selecting && ImGui::IsMouseDragging(0, 0)) state.caret = offsetAt(io.MousePos);

    if (active) {
        context->WantTextInputNextFrame = 1;
        if (Edit(text, state, font, size, inner.width)) state.changedAt = static_cast<float>(ImGui::GetTime());
        if (maxLength > 0 && CodePointCount(text) > static_cast<std::size_t>(maxLength)) {
            text = FirstCodePoints(text, static_cast<std::size_t>(maxLength));
            state.caret = std::min(state.caret, text.size());
            state.anchor = std::min(state.anchor, text.size());
        }
    }

    const std::vector<TextLine> lines = EditorLines(text, font, size, inner.width);
    const std::size_t caretLine = LineOf(lines, state.caret);
    // Keep the caret in view; the wheel scrolls the box when it is taller than its text.
    const float contentHeight = size * static_cast<float>(lines.size());
    if (hovered && io.MouseWheel != 0) state.scroll -= io.MouseWheel * size;
    if (active && state.followCaret) {
        const float caretTop = size * static_cast<float>(caretLine);
        state.scroll = std::clamp(state.scroll, caretTop + size - inner.height, caretTop);
    }
    state.followCaret = false;
    state.scroll = std::clamp(state.scroll, 0.0f, std::max(0.0f, contentHeight - inner.height));

    DrawEditor(rect, inner, text, lines, state, active, font, size, style);
    lastTexts[std::string(id)] = text;
    return text;
}

// Applies this frame's typing and editing keys; true when the text changed.
bool ImGuiGui::Edit(std::string& text, EditorState& state, const ImFont* font, float size, float wrapWidth) {
    ImGuiIO& io = context->IO;
    const auto selection = [&] { return std::minmax(state.caret, state.anchor); };
    const auto replaceSelection = [&](std::string_view with) {
        auto [from, to] = selection();
        text.replace(from, to - from, with);
        state.caret = state.anchor = from + with.size();
    };
    const auto moveTo = [&](std::size_t to) {
        state.caret = to;
        if (!io.KeyShift) state.anchor = to;
        state.followCaret = true;
    };
    bool changed = false;

    for (ImWchar c : io.InputQueueCharacters) {
        if (c < 0x20 && c != '\t') continue;
        char utf8[5] = {};
        ImTextStrToUtf8(utf8, sizeof utf8, &c, &c + 1);
        replaceSelection(utf8);
        changed = true;
    }
    io.InputQueueCharacters.resize(0);

    const bool hasSelection = state.caret != state.anchor;
    const bool shortcut = io.KeyCtrl && !io.KeyAlt;
    if ((Pressed(ImGuiKey_Enter) || Pressed(ImGuiKey_KeyPadEnter)) && !io.KeyShift) {
        // Enter sends, as in a chat; Shift+Enter is the new line.
        submitted = true;
    } else if (Pressed(ImGuiKey_Enter) || Pressed(ImGuiKey_KeyPadEnter)) {
        replaceSelection("\n");
        changed = true;
    } else if (Pressed(ImGuiKey_Backspace)) {
        if (!hasSelection) state.anchor = PreviousOffset(text, state.caret);
        replaceSelection("");
        changed = true;
    } else if (Pressed(ImGuiKey_Delete)) {
        if (!hasSelection) state.anchor = NextOffset(text, state.caret);
        replaceSelection("");
        changed = true;
    } else if (shortcut && Pressed(ImGuiKey_A)) {
        state.anchor = 0;
        state.caret = text.size();
    } else if (shortcut && (Pressed(ImGuiKey_C) || Pressed(ImGuiKey_X)) && hasSelection) {
        auto [from, to] = selection();
        ImGui::SetClipboardText(text.substr(from, to - from).c_str());
        if (Pressed(ImGuiKey_X)) {
            replaceSelection("");
            changed = true;
        }
    } else if (shortcut && Pressed(ImGuiKey_V)) {
        if (const char* pasted = ImGui::GetClipboardText()) {
            replaceSelection(pasted);
            changed = true;
        }
    } else if (Pressed(ImGuiKey_Escape)) {
        ImGui::ClearActiveID();
    } else if (Pressed(ImGuiKey_LeftArrow)) {
        moveTo(hasSelection && !io.KeyShift ? selection().first : PreviousOffset(text, state.caret));
        state.wantX = -1;
    } else if (Pressed(ImGuiKey_RightArrow)) {
        moveTo(hasSelection && !io.KeyShift ? selection().second : NextOffset(text, state.caret));
        state.wantX = -1;
    } else if (Pressed(ImGuiKey_UpArrow) || Pressed(ImGuiKey_DownArrow)) {
        const std::vector<TextLine> lines = EditorLines(text, font, size, wrapWidth);
        const std::size_t line = LineOf(lines, state.caret);
        if (state.wantX < 0) state.wantX = XOf(font, size, text, lines[line], state.caret);
        if (Pressed(ImGuiKey_UpArrow)) {
            moveTo(line == 0 ? 0 : OffsetAt(font, size, text, lines[line - 1], state.wantX));
        } else {
            moveTo(line + 1 >= lines.size() ? text.size() : OffsetAt(font, size, text, lines[line + 1], state.wantX));
        }
    } else if (Pressed(ImGuiKey_Home) || Pressed(ImGuiKey_End)) {
        const std::vector<TextLine> lines = EditorLines(text, font, size, wrapWidth);
        const TextLine& line = lines[LineOf(lines, state.caret)];
        moveTo(Pressed(ImGuiKey_Home) ? line.begin : line.end);
        state.wantX = -1;
    }
    if (changed) {
        state.followCaret = true;
        state.wantX = -1;
    }
    return changed;
}

void ImGuiGui::DrawEditor(Rect rect, Rect inner, const std::string& text, const std::vector<TextLine>& lines,
                          const EditorState& state, bool active, ImFont* font, float size, const GuiStyle& style) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled({rect.x, rect.y}, {rect.Right(), rect.Bottom()}, Tinted(style.backgroundColor));
    list->PushClipRect({inner.x, inner.y}, {inner.Right(), inner.Bottom()}, true);
    Color c = style.textColor;
    if (!enabled) c.a *= 0.5f;
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32({c.r, c.g, c.b, c.a});
    const ImU32 selected =
        ImGui::ColorConvertFloat4ToU32({SelectionColor.r, SelectionColor.g, SelectionColor.b, SelectionColor.a});
    const auto [from, to] = std::minmax(state.caret, state.anchor);
    float y = inner.y - state.scroll;
    for (const TextLine& line : lines) {
        if (y + size > inner.y && y < inner.Bottom()) {
            if (active && from < to && from <= line.end && to >= line.begin) {
                const float left = XOf(font, size, text, line, from);
                float right = XOf(font, size, text, line, to);
                if (to > line.end) right += size / 4;  // the line break or wrap is selected too
                list->AddRectFilled({inner.x + left, y}, {inner.x + right, y + size}, selected);
            }
            list->AddText(font, size, {std::floor(inner.x), std::floor(y)}, colour, text.data() + line.begin,
                          text.data() + line.end);
        }
        y += size;
    }
    const float phase = std::fmod(static_cast<float>(ImGui::GetTime()) - state.changedAt, BlinkPeriod);
    const bool caretOn = phase <= BlinkOn;
    // A millisecond past the blink, so that the frame woken for it sees it whatever the rounding.
    if (active) changeIn = std::min(changeIn, (caretOn ? BlinkOn : BlinkPeriod) - phase + 0.001);
    if (active && caretOn) {
        const std::size_t index = LineOf(lines, state.caret);
        const float x = inner.x + XOf(font, size, text, lines[index], state.caret);
        const float top = inner.y - state.scroll + size * static_cast<float>(index);
        list->AddLine({std::floor(x) + 0.5f, top}, {std::floor(x) + 0.5f, top + size}, colour);
    }
    list->PopClipRect();
}

}  // namespace tarvex
