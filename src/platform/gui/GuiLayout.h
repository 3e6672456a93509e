#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Gui.h"

namespace tarvex {

// The automatic layout behind the Gui port, shared by its adapters. It places
// each control as it comes, in one pass. What a pass cannot know yet (how many
// controls share a row, how tall the controls after an expanding one are, how
// tall a scroll view's content is) it takes from the previous pass, which is
// why the host runs a layout event before the repaint event of the same frame.
class GuiLayout {
public:
    static constexpr float DefaultSpacing = 4;
    explicit GuiLayout(float spacing = DefaultSpacing) : spacing(spacing) {}

    // The gap left between two controls of a group.
    float Spacing() const { return spacing; }

    // Starts a GUI event: what the last pass measured becomes the plan.
    // Controls placed outside any area stack up in the screen rectangle.
    void BeginPass(Rect screen);

    void BeginArea(Rect area);
    void EndArea();
    void BeginHorizontal();
    void EndHorizontal();

    // Places the next control: naturalWidth is the content's width, heightAt
    // gives its height for a width.
    Rect Place(GuiOptions options, float naturalWidth, const std::function<float(float)>& heightAt);
    // Places a text control measured by the given GUI.
    Rect PlaceText(std::string_view text, const GuiStyle& style, GuiOptions options, const Gui& measure);
    void Space(float pixels);

    struct ScrollView {
        Rect view;
        float contentHeight = 0;  // measured in the previous pass
        bool bar = false;
        Vec2 scroll;  // kept within the content
    };
    ScrollView BeginScrollView(Vec2 scroll, GuiOptions options, float barWidth);
    void EndScrollView();
    // Moves the content of the scroll view just begun, before anything is placed in it.
    void ScrollTo(float y);
    // The innermost scroll view being filled, or null.
    const ScrollView* CurrentScrollView() const;

    Rect LastRect() const { return last; }

private:
    struct Record {
        int count = 0;
        float fixedSum = 0;
        int shareCount = 0;
        float extent = 0;  // height of a scroll view's content
    };
    struct Container {
        bool horizontal = false;
        Rect rect;
        float cursor = 0;
        std::uint64_t key = 0;
        int children = 0;  // child containers begun, for their keys
        Record now;
        const Record* plan = nullptr;
        float rowHeight = 0;
        int scrollIndex = -1;  // this is the content of scrollViews[scrollIndex]
    };
    struct Slot {
        float x, y, width;
    };

    Container& Top() { return stack.back(); }
    std::uint64_t ChildKey(int kind);
    void Push(bool horizontal, Rect rect, std::uint64_t key);
    float WidthFor(GuiOptions options, float naturalWidth);
    Slot NextSlot(float width);
    float ExpandedHeight(float y);
    void Account(float width, float height, bool shared, bool expanded);

    float spacing;
    std::vector<Container> stack;
    std::vector<ScrollView> scrollViews;
    std::unordered_map<std::uint64_t, Record> previous;
    std::unordered_map<std::uint64_t, Record> current;
    int roots = 0;
    Rect last;
};

}  // namespace tarvex
