/*
 * Keeps a stack of open containers, each with a cursor that runs across a row or down anything
 * else. Placing a control works out its width, slot and height from the top container, then
 * Account moves the cursor and adds to that container's running totals. Closing a container files
 * the totals under a key built from its place among its siblings, and a container opened with the
 * same key in the next pass finds them as its plan. BeginPass must come first, since placing needs
 * a container on the stack, and totals are kept only if the matching End call follows.
 */
#include "platform/gui/GuiLayout.h"

#include <algorithm>

namespace tarvex {

namespace {

std::uint64_t Mix(std::uint64_t seed, std::uint64_t value) {
    // splitmix64 step: container keys only need to differ, not to be secret.
    std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL + (value << 6) + (value >> 2);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Part of the key, so that when a row gives way to a scroll view at the same position, the new
// container does not pick up the old one's totals.
constexpr int AreaKind = 1;
constexpr int RowKind = 2;
constexpr int ScrollKind = 3;

}  // namespace

void GuiLayout::BeginPass(Rect screen) {
    previous.swap(current);
    current.clear();
    stack.clear();
    scrollViews.clear();
    roots = 0;
    last = {};
    // No End call can close the screen container, so it never gets a plan, and an expanding
    // control in it takes all the height left.
    Push(false, screen, Mix(0, 0));
}

void GuiLayout::Push(bool horizontal, Rect rect, std::uint64_t key) {
    Container c;
    c.horizontal = horizontal;
    c.rect = rect;
    c.cursor = horizontal ? rect.x : rect.y;
    c.key = key;
    auto it = previous.find(key);
    // Points into previous, which stays untouched until the next BeginPass, where the stack is
    // emptied too.
    c.plan = it == previous.end() ? nullptr : &it->second;
    stack.push_back(c);
}

// Must run before Push, while the parent is still on top. Adding or dropping a container shifts
// the keys of the siblings after it, so for one pass they may lack a fitting plan.
std::uint64_t GuiLayout::ChildKey(int kind) {
    return Mix(Mix(Top().key, static_cast<std::uint64_t>(Top().children++)), kind);
}

void GuiLayout::BeginArea(Rect area) { Push(false, area, Mix(Mix(1, static_cast<std::uint64_t>(++roots)), AreaKind)); }

void GuiLayout::EndArea() {
    if (stack.size() < 2 || Top().horizontal || Top().scrollIndex >= 0) return;
    current[Top().key] = Top().now;
    stack.pop_back();
}

float GuiLayout::WidthFor(GuiOptions options, float naturalWidth) {
    if (options.width > 0) return options.width;
    if (options.naturalWidth) return naturalWidth;
    const Container& c = Top();
    if (!c.horizontal) return c.rect.width;
    float used = c.cursor - c.rect.x + (c.now.count > 0 ? spacing : 0);
    float remaining = std::max(0.0f, c.rect.width - used);
    if (!c.plan || c.plan->shareCount == 0 || c.now.count >= c.plan->count) return remaining;
    // In a row 300 wide with spacing 4 and a plan of three controls, one of them fixed at 100,
    // free is 300 - 100 - 8 = 192, and the two sharing controls get 96 each.
    float free = c.rect.width - c.plan->fixedSum - spacing * static_cast<float>(c.plan->count - 1);
    return std::clamp(free / static_cast<float>(c.plan->shareCount), 0.0f, remaining);
}

GuiLayout::Slot GuiLayout::NextSlot(float width) {
    const Container& c = Top();
    float gap = c.now.count > 0 ? spacing : 0;
    if (c.horizontal) return {c.cursor + gap, c.rect.y, width};
    return {c.rect.x, c.cursor + gap, width};
}

float GuiLayout::ExpandedHeight(float y) {
    const Container& c = Top();
    float remaining = std::max(0.0f, c.rect.Bottom() - y);
    if (!c.plan || c.plan->shareCount == 0) return remaining;
    float free = c.rect.height - c.plan->fixedSum - spacing * static_cast<float>(std::max(0, c.plan->count - 1));
    return std::clamp(free / static_cast<float>(c.plan->shareCount), 0.0f, remaining);
}

void GuiLayout::Account(float width, float height, bool shared, bool expanded) {
    Container& c = Top();
    float gap = c.now.count > 0 ? spacing : 0;
    if (c.horizontal) {
        c.cursor += gap + width;
        c.rowHeight = std::max(c.rowHeight, height);
        if (shared)
            ++c.now.shareCount;
        else
            c.now.fixedSum += width;
    } else {
        c.cursor += gap + height;
        if (expanded)
            ++c.now.shareCount;
        else
            c.now.fixedSum += height;
    }
    ++c.now.count;
}

Rect GuiLayout::Place(GuiOptions options, float naturalWidth, const std::function<float(float)>& heightAt) {
    bool shared = options.width <= 0 && !options.naturalWidth;
    float width = WidthFor(options, naturalWidth);
    Slot slot = NextSlot(width);
    bool expanded = options.expandHeight && options.height <= 0 && !Top().horizontal;
    float height = options.height > 0 ? options.height : expanded ? ExpandedHeight(slot.y) : heightAt(width);
    Account(width, height, shared, expanded);
    last = {slot.x, slot.y, width, height};
    return last;
}

Rect GuiLayout::PlaceText(std::string_view text, const GuiStyle& style, GuiOptions options, const Gui& measure) {
    // Once it is an explicit width, the style's size counts as fixed in Place, so the control
    // takes no share of the row.
    if (options.width <= 0 && style.fixedWidth > 0) options.width = style.fixedWidth;
    if (options.height <= 0 && style.fixedHeight > 0) options.height = style.fixedHeight;
    float natural = options.naturalWidth ? measure.CalcSize(text, style).x : 0;
    return Place(options, natural, [&](float w) { return measure.CalcHeight(text, style, w); });
}

void GuiLayout::Space(float pixels) {
    Container& c = Top();
    c.cursor += pixels;
    c.now.fixedSum += pixels;
}

void GuiLayout::BeginHorizontal() {
    std::uint64_t key = ChildKey(RowKind);
    float width = WidthFor({}, 0);
    Slot slot = NextSlot(width);
    Push(true, {slot.x, slot.y, width, 0}, key);
}

void GuiLayout::EndHorizontal() {
    if (stack.size() < 2 || !Top().horizontal) return;
    // A copy, because the container is gone after the pop while its size is still needed to
    // account for the row in its parent.
    Container row = Top();
    current[row.key] = row.now;
    stack.pop_back();
    Account(row.rect.width, row.rowHeight, Top().horizontal, false);
    last = {row.rect.x, row.rect.y, row.rect.width, row.rowHeight};
}

GuiLayout::ScrollView GuiLayout::BeginScrollView(Vec2 scroll, GuiOptions options, float barWidth) {
    std::uint64_t key = ChildKey(ScrollKind);
    auto it = previous.find(key);
    ScrollView v;
    v.contentHeight = it == previous.end() ? 0 : it->second.extent;
    Rect view = Place(options, 0, [&](float) { return v.contentHeight; });
    v.view = view;
    v.bar = v.contentHeight > view.height;
    float maxScroll = std::max(0.0f, v.contentHeight - view.height);
    // Until the content has been measured there is no upper limit, so the caller's position
    // survives the first pass instead of dropping to 0.
    v.scroll = {0, it == previous.end() ? std::max(0.0f, scroll.y) : std::clamp(scroll.y, 0.0f, maxScroll)};
    scrollViews.push_back(v);
    float contentWidth = std::max(0.0f, view.width - (v.bar ? barWidth : 0));
    Push(false, {view.x, view.y - v.scroll.y, contentWidth, view.height}, key);
    Top().scrollIndex = static_cast<int>(scrollViews.size()) - 1;
    return v;
}

void GuiLayout::EndScrollView() {
    if (stack.size() < 2 || Top().scrollIndex < 0) return;
    Container content = Top();
    content.now.extent = content.cursor - content.rect.y;
    current[content.key] = content.now;
    stack.pop_back();
    last = scrollViews[static_cast<std::size_t>(content.scrollIndex)].view;
}

void GuiLayout::ScrollTo(float y) {
    Container& content = Top();
    // Controls already placed would keep their old offset, so the move is refused once there is
    // one.
    if (content.scrollIndex < 0 || content.now.count > 0) return;
    ScrollView& v = scrollViews[static_cast<std::size_t>(content.scrollIndex)];
    v.scroll.y = std::clamp(y, 0.0f, std::max(0.0f, v.contentHeight - v.view.height));
    content.rect.y = v.view.y - v.scroll.y;
    content.cursor = content.rect.y;
}

const GuiLayout::ScrollView* GuiLayout::CurrentScrollView() const {
    // The pointer is good only until the next BeginScrollView, which may reallocate scrollViews.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (it->scrollIndex >= 0) return &scrollViews[static_cast<std::size_t>(it->scrollIndex)];
    return nullptr;
}

}  // namespace tarvex
