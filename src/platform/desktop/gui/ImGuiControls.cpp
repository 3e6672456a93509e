/*
 * Draws the GUI's labels, buttons, images and text boxes with ImGui's draw lists and internal item
 * calls. The layout versions first claim a rectangle, then hand over to the same drawing code as
 * the versions given one; outside a drawing pass they claim the space and do nothing more. Colours
 * pass through Tinted for most fills, and image quads flip v because row 0 is the bottom row.
 * Buttons and text boxes are remembered between frames by ImGui ids built from their text or id,
 * so those must stay stable.
 */
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string_view>

#include "platform/Utf8.h"
#include "platform/desktop/gui/ImGuiGui.h"

namespace tarvex {

namespace {

ImVec2 Min(Rect r) { return {r.x, r.y}; }
ImVec2 Max(Rect r) { return {r.x + r.width, r.y + r.height}; }

constexpr Color BoxBackground{0.15f, 0.15f, 0.15f, 1};

// Keeps an edited text within its limit, counted in characters, typed or pasted.
int KeepWithinLimit(ImGuiInputTextCallbackData* data) {
    const int limit = *static_cast<const int*>(data->UserData);
    const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    int count = 0;
    for (std::size_t at = 0; at < text.size(); at += NextCodePoint(text, at).length) {
        // With a limit of 3, "abcd" reaches its fourth character with count at 3 and is cut from
        // there. The cut falls at the start of a code point, so no UTF-8 sequence is split. It is
        // the end of the text that goes, even when the new characters were put in the middle.
        if (count++ == limit) {
            data->DeleteChars(static_cast<int>(at), data->BufTextLen - static_cast<int>(at));
            break;
        }
    }
    return 0;
}

}  // namespace

ImU32 ImGuiGui::Tinted(Color c, float shade) const {
    Color t = c * tint;
    // Disabled controls fade to half their opacity. Shade changes only the colour and is capped:
    // 0.9 at shade 1.2 gives 1.08, drawn as 1.
    t.a *= enabled ? 1.0f : 0.5f;
    return ImGui::ColorConvertFloat4ToU32(
        {std::min(1.0f, t.r * shade), std::min(1.0f, t.g * shade), std::min(1.0f, t.b * shade), t.a});
}

void ImGuiGui::DrawBackground(Rect rect, const GuiStyle& style, float shade) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (style.background) {
        // A background image takes the place of the background colour; the two are not layered.
        list->AddImage(TextureOf(*style.background), Min(rect), Max(rect), {0, 1}, {1, 0}, Tinted({1, 1, 1, 1}, shade));
    } else if (style.backgroundColor.a > 0) {
        list->AddRectFilled(Min(rect), Max(rect), Tinted(style.backgroundColor, shade));
    }
}

void ImGuiGui::Label(std::string_view text, const GuiStyle& style, GuiOptions options) {
    LabelAt(layout.PlaceText(text, style, options, *this), text, style);
}

void ImGuiGui::LabelAt(Rect rect, std::string_view text, const GuiStyle& style) {
    if (!Drawing()) return;
    DrawBackground(rect, style, 1);
    DrawText(rect, text, style);
}

bool ImGuiGui::Button(std::string_view text, const GuiStyle& style, GuiOptions options) {
    return ButtonAt(layout.PlaceText(text, style, options, *this), text, style);
}

bool ImGuiGui::ButtonAt(Rect rect, std::string_view text, const GuiStyle& style) {
    return Drawing() && DrawButton(rect, text, style);
}

bool ImGuiGui::DrawButton(Rect rect, std::string_view text, const GuiStyle& style) {
    // Buttons with the same text are told apart by their order in the event.
    std::string key(text);
    // Two "OK" buttons become "OK##0" and "OK##1". Drawing another "OK" ahead of them shifts these
    // ids, and with them a press in progress.
    key += "##" + std::to_string(buttonCounts[std::string(text)]++);
    const ImGuiID id = ImGui::GetID(key.c_str());
    const ImRect bb(Min(rect), Max(rect));
    // ImGui refuses an item that is clipped away. The count has already moved on, so later buttons
    // with this text keep their ids while this one is scrolled out of view.
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false;
    bool held = false;
    bool pressed = enabled && ImGui::ButtonBehavior(bb, id, &hovered, &held);
    DrawBackground(rect, style, held ? 0.8f : hovered && enabled ? 1.2f : 1.0f);
    DrawText(rect, text, style);
    return pressed;
}

void ImGuiGui::ImageBox(const Image& image, GuiOptions options) {
    // At least 1, as the height is worked out by dividing by it: a 400 by 200 image given a width
    // of 100 asks for a height of 50.
    const float w = static_cast<float>(std::max(1, image.Width()));
    const float h = static_cast<float>(image.Height());
    Rect box = layout.Place(options, w, [&](float width) { return h * width / w; });
    if (!Drawing()) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(Min(box), Max(box), Tinted(BoxBackground));
    // The smaller ratio fits the whole image, centred: a 100 by 100 image in a 200 by 100 box has
    // scale 1 and 50 free on either side.
    float scale = std::min(box.width / w, h > 0 ? box.height / h : 0.0f);
    Rect fit{box.x + (box.width - w * scale) / 2, box.y + (box.height - h * scale) / 2, w * scale, h * scale};
    DrawTexture(fit, image);
}

void ImGuiGui::DrawTexture(Rect rect, const Image& image) { DrawTexture(rect, image, Rect{0, 0, 1, 1}); }

// Pixel rows run from the bottom up while the screen runs from the top down,
// so the quad's top edge samples the high end of v.
void ImGuiGui::DrawTexture(Rect rect, const Image& image, Rect uv) {
    if (!Drawing()) return;
    // A screen of one colour under everything is what the frame is cleared to:
    // drawn as a quad, it cost a software renderer most of each frame.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const auto covers = [this](ImVec2 min, ImVec2 max) {
        return min.x <= 0 && min.y <= 0 && max.x >= static_cast<float>(ScreenWidth()) &&
               max.y >= static_cast<float>(ScreenHeight());
    };
    // Only the bottom layer can become the clear colour; anything drawn earlier would have to be
    // hidden by it. The clip rectangle must span the screen as well, or the colour would spread
    // past it, and a translucent pixel would need blending.
    const bool first = list->VtxBuffer.Size == 0 && rotations.empty();
    if (first && image.Width() == 1 && image.Height() == 1 && image.Pixel(0, 0).a == 255 &&
        covers(Min(rect), Max(rect)) && covers(list->GetClipRectMin(), list->GetClipRectMax())) {
        backdrop = image.Pixel(0, 0);
        return;
    }
    // For a uv of y 0.5 and height 0.5, the top edge samples v = 1 and the bottom edge v = 0.5.
    list->AddImage(TextureOf(image), Min(rect), Max(rect), {uv.x, uv.y + uv.height}, {uv.x + uv.width, uv.y});
}

std::string ImGuiGui::TextField(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                                GuiOptions options) {
    Rect rect = layout.PlaceText(text, style, options, *this);
    return Drawing() ? EditText(rect, id, text, maxLength, style, false) : std::string(text);
}

std::string ImGuiGui::TextArea(std::string_view id, std::string_view text, int maxLength, const GuiStyle& style,
                               GuiOptions options) {
    Rect rect = layout.PlaceText(text, style, options, *this);
    return Drawing() ? EditText(rect, id, text, maxLength, style, true) : std::string(text);
}

std::string ImGuiGui::EditText(Rect rect, std::string_view id, std::string_view text, int maxLength,
                               const GuiStyle& style, bool multiline) {
    if (multiline && style.wordWrap) return EditWrapped(rect, id, text, maxLength, style);
    std::string value(text);
    const std::string label = "##" + std::string(id);
    const ImGuiID iid = ImGui::GetID(label.c_str());
    // Text the app changed during an edit (dictation, Clear) wins over the edit.
    auto last = lastTexts.find(std::string(id));
    // ImGui edits its own copy while a box is active and would ignore the new value. A caller
    // therefore has to pass back the text it was returned last frame; any other text ends the
    // edit.
    if (context->ActiveId == iid && last != lastTexts.end() && last->second != value) ImGui::ClearActiveID();

    ImFont* font = FontFor(style);
    const float size = Size(style);
    ImGui::PushFont(font);
    // The font may be baked at another size than asked for: 20 drawn with a font of 16 is scaled
    // by 1.25.
    ImGui::SetWindowFontScale(size / font->FontSize);
    const ImU32 bg = Tinted(style.backgroundColor);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ImVec4{style.textColor.r, style.textColor.g, style.textColor.b, style.textColor.a});
    // Centres a single line: a height of 40 and a text size of 20 leave 10 above. A box lower than
    // its text gets 0.
    const float padY = multiline ? style.padding.top : std::max(0.0f, (rect.height - size) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {style.padding.left, padY});
    ImGui::BeginDisabled(!enabled);
    ImGui::SetCursorScreenPos(Min(rect));
    // A local is enough for the callback's pointer, since ImGui runs the callback inside the
    // InputText call.
    int limit = maxLength;
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
    // A maxLength of zero or less means no limit, so no callback is asked for.
    if (maxLength > 0) flags |= ImGuiInputTextFlags_CallbackEdit;
    // Enter submits; with Shift held a multi-line box takes it as a new line.
    if (multiline && !context->IO.KeyShift) flags |= ImGuiInputTextFlags_CtrlEnterForNewLine;
    ImGuiInputTextCallback callback = maxLength > 0 ? KeepWithinLimit : nullptr;
    // Asked for as keyboard navigation would, the box starts editing in this very frame.
    const bool focus = TakesFocus(id);
    if (focus) context->NavActivateInputId = iid;
    if (multiline) {
        // Overwritten by each box drawn here, so it speaks for the latest one only.
        submitted =
            ImGui::InputTextMultiline(label.c_str(), &value, {rect.width, rect.height}, flags, callback, &limit);
    } else {
        ImGui::SetNextItemWidth(rect.width);
        submitted = ImGui::InputText(label.c_str(), &value, flags, callback, &limit);
    }
    // Reset at once, so that the request serves this box alone.
    if (focus) context->NavActivateInputId = 0;
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
    // Kept for the comparison at the start of the next call with this id.
    lastTexts[std::string(id)] = value;
    return value;
}

}  // namespace tarvex
