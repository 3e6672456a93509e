/*
 * Scroll views nest by a stack: BeginScrollView pushes a number for the view on openScrollViews
 * and EndScrollView pops it to find the same bar again, so the calls must pair up. Outside the
 * repaint both only keep the layout in step. In the repaint the start applies drag and wheel and
 * clips the content, and the end lifts that clip before drawing the bar.
 */
#include <imgui_internal.h>

#include <algorithm>

#include "platform/desktop/gui/ImGuiGui.h"

namespace tarvex {

namespace {

constexpr Color TrackColor{0.12f, 0.12f, 0.12f, 0.8f};
constexpr Color ThumbColor{0.45f, 0.47f, 0.52f, 1};

ImVec2 Min(Rect r) { return {r.x, r.y}; }
ImVec2 Max(Rect r) { return {r.x + r.width, r.y + r.height}; }

struct BarGeometry {
    ImRect track;
    float thumbY;
    float thumbHeight;
    float maxScroll;
};

// For a view 200 high at y 0, content 800 high and a bar 16 wide, maxScroll is 600 and the thumb
// 200 * 200 / 800 = 50; scroll 300 puts thumbY at 0.5 * 150 = 75.
BarGeometry Geometry(const GuiLayout::ScrollView& v, float barWidth, float scroll) {
    const Rect& r = v.view;
    BarGeometry g;
    g.track = ImRect({r.Right() - barWidth, r.y}, {r.Right(), r.Bottom()});
    g.maxScroll = std::max(1.0f, v.contentHeight - r.height);
    // The inner min keeps the clamp's bounds in order when the view is shorter than the bar is
    // wide.
    g.thumbHeight =
        std::clamp(r.height * r.height / std::max(1.0f, v.contentHeight), std::min(barWidth, r.height), r.height);
    g.thumbY = r.y + std::clamp(scroll / g.maxScroll, 0.0f, 1.0f) * (r.height - g.thumbHeight);
    return g;
}

ImU32 ToU32(Color c, float shade = 1) {
    return ImGui::ColorConvertFloat4ToU32(
        {std::min(1.0f, c.r * shade), std::min(1.0f, c.g * shade), std::min(1.0f, c.b * shade), c.a});
}

}  // namespace

Vec2 ImGuiGui::BeginScrollView(Vec2 scroll, GuiOptions options) {
    GuiLayout::ScrollView v = layout.BeginScrollView(scroll, options, scrollBarWidth);
    unsigned id = static_cast<unsigned>(++scrollViewCount);
    openScrollViews.push_back(id);
    if (!Drawing()) return v.scroll;
    float y = v.bar ? DragScrollBar(v, id) : v.scroll.y;
    const ImGuiIO& io = context->IO;
    // A wheel step of 1 moves 15% of the view height, but at least 20: 60 in a view 400 high, 20
    // in one 100 high.
    if (io.MouseWheel != 0 && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(Min(v.view), Max(v.view)))
        y -= io.MouseWheel * std::max(20.0f, 0.15f * v.view.height);
    layout.ScrollTo(y);
    y = layout.CurrentScrollView()->scroll.y;
    const float barWidth = v.bar ? scrollBarWidth : 0;
    ImGui::PushClipRect({v.view.x, v.view.y}, {v.view.Right() - barWidth, v.view.Bottom()}, true);
    return {0, y};
}

void ImGuiGui::EndScrollView() {
    if (openScrollViews.empty()) return;
    unsigned id = openScrollViews.back();
    openScrollViews.pop_back();
    const GuiLayout::ScrollView* current = layout.CurrentScrollView();
    if (!current) return;
    GuiLayout::ScrollView v = *current;
    layout.EndScrollView();
    if (!Drawing()) return;
    ImGui::PopClipRect();
    if (v.bar) DrawScrollBar(v, id, v.scroll.y);
}

float ImGuiGui::DragScrollBar(const GuiLayout::ScrollView& v, unsigned id) {
    BarGeometry g = Geometry(v, scrollBarWidth, v.scroll.y);
    const ImGuiID iid = ImGui::GetID(("##scroll" + std::to_string(id)).c_str());
    if (!ImGui::ItemAdd(g.track, iid)) return v.scroll.y;
    bool hovered = false;
    bool held = false;
    ImGui::ButtonBehavior(g.track, iid, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (!held) return v.scroll.y;
    const float mouseY = context->IO.MousePos.y;
    // The grab is set on the press and kept for the whole drag. A press beside the thumb takes it
    // by its middle, so the thumb jumps to the mouse.
    if (context->ActiveIdIsJustActivated) {
        bool onThumb = mouseY >= g.thumbY && mouseY < g.thumbY + g.thumbHeight;
        scrollDrags[id].grab = onThumb ? mouseY - g.thumbY : g.thumbHeight / 2;
    }
    // The reverse of Geometry: with a thumb of 50 in a view of 200, a mouse 100 below the top and
    // a grab of 25 give 75 / 150 * 600 = 300.
    float travel = std::max(1.0f, v.view.height - g.thumbHeight);
    return (mouseY - scrollDrags[id].grab - v.view.y) / travel * g.maxScroll;
}

void ImGuiGui::DrawScrollBar(const GuiLayout::ScrollView& v, unsigned id, float scroll) {
    BarGeometry g = Geometry(v, scrollBarWidth, scroll);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(g.track.Min, g.track.Max, ToU32(TrackColor));
    const ImGuiID iid = ImGui::GetID(("##scroll" + std::to_string(id)).c_str());
    float shade = context->ActiveId == iid ? 1.3f : context->HoveredId == iid ? 1.15f : 1.0f;
    list->AddRectFilled({g.track.Min.x, g.thumbY}, {g.track.Max.x, g.thumbY + g.thumbHeight}, ToU32(ThumbColor, shade));
}

}  // namespace tarvex
