#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/RecordingGui.h"

namespace tarvex {
namespace {

// The recorder lays out with the shared layout, so its rectangles show what
// every adapter places. Spacing between controls is 4 pixels.
class Layout : public ::testing::Test {
protected:
    Layout() {
        button.fixedHeight = 40;
        text.fontSize = 20;
        text.padding = {};
        text.wordWrap = true;
    }

    Rect RectOf(std::string_view label, int nth = 0) {
        const GuiControl* c = gui.Find(label, nth);
        EXPECT_NE(c, nullptr) << label;
        return c ? c->rect : Rect{};
    }

    RecordingGui gui{800, 600};
    GuiStyle button = GuiStyle::Button();
    GuiStyle text = GuiStyle::Label();
    const Rect area{10, 20, 400, 300};
};

TEST_F(Layout, ButtonsShareARowEqually) {
    std::vector<std::string> labels{"Talk", "Take image", "Send"};
    auto draw = [&] {
        gui.BeginArea(area);
        gui.BeginHorizontal();
        for (const auto& l : labels) gui.Button(l, button);
        gui.EndHorizontal();
        gui.EndArea();
    };
    gui.Frame(draw);
    float third = (400 - 2 * 4) / 3.0f;
    EXPECT_EQ(RectOf("Talk"), (Rect{10, 20, third, 40}));
    EXPECT_FLOAT_EQ(RectOf("Send").x, 10 + 2 * (third + 4));

    // A button that appears takes its share from the next layout event on.
    labels.insert(labels.begin() + 1, "Clear");
    gui.Frame(draw);
    float quarter = (400 - 3 * 4) / 4.0f;
    EXPECT_FLOAT_EQ(RectOf("Clear").width, quarter);
    EXPECT_FLOAT_EQ(RectOf("Send").x, 10 + 3 * (quarter + 4));
    EXPECT_FLOAT_EQ(RectOf("Send").Right(), area.Right());
}

TEST_F(Layout, FixedAndNaturalWidthsLeaveTheRestToTheOthers) {
    auto draw = [&] {
        gui.BeginArea(area);
        gui.BeginHorizontal();
        gui.Label("Server not reachable", text);
        gui.Button("Try again", button, {.width = 140});
        gui.EndHorizontal();
        gui.BeginHorizontal();
        gui.Label("No machine", text);
        gui.Button("Change machine", button, {.naturalWidth = true});
        gui.EndHorizontal();
        gui.EndArea();
    };
    gui.Frame(draw);
    EXPECT_FLOAT_EQ(RectOf("Server not reachable").width, 400 - 4 - 140);
    EXPECT_EQ(RectOf("Try again"), (Rect{10 + 256 + 4, 20, 140, 40}));
    float natural = gui.CalcSize("Change machine", button).x;
    EXPECT_FLOAT_EQ(RectOf("Change machine").width, natural);
    EXPECT_FLOAT_EQ(RectOf("Change machine").Right(), area.Right());
    // The second row starts below the taller control of the first.
    EXPECT_FLOAT_EQ(RectOf("No machine").y, 20 + 40 + 4);
}

TEST_F(Layout, WrappedLabelGrowsWithItsText) {
    gui.Frame([&] {
        gui.BeginArea({0, 0, 100, 300});
        gui.Label("aaaa bbbb cccc", text);
        gui.Label("next", text);
        gui.EndArea();
    });
    EXPECT_EQ(RectOf("aaaa bbbb cccc"), (Rect{0, 0, 100, 48}));
    EXPECT_FLOAT_EQ(RectOf("next").y, 48 + 4);
}

TEST_F(Layout, ExpandingScrollViewTakesWhatTheControlsAfterItLeave) {
    Rect view;
    gui.Frame([&] {
        gui.BeginArea(area);
        gui.Label("Tarvex", text);
        gui.BeginScrollView({}, {.expandHeight = true});
        gui.Label("TERMS OF USE", text);
        gui.EndScrollView();
        view = gui.LastRect();
        gui.Space(10);
        gui.Button("I agree", button);
        gui.EndArea();
    });
    EXPECT_FLOAT_EQ(RectOf("I agree").Bottom(), area.Bottom());
    EXPECT_FLOAT_EQ(view.y, 20 + 24 + 4);
    EXPECT_FLOAT_EQ(view.height, 300 - 24 - 10 - 40 - 2 * 4);
    EXPECT_EQ(RectOf("TERMS OF USE").y, view.y);
}

// Draws like a screen does: the offset the view returns is stored back.
class ScrollContent : public Layout {
protected:
    Vec2 Draw(int lines) {
        gui.Frame([&] {
            gui.BeginArea({0, 0, 300, 100});
            scroll = gui.BeginScrollView(scroll, {.expandHeight = true});
            for (int i = 0; i < lines; ++i) gui.Label("line " + std::to_string(i), text);
            gui.EndScrollView();
            gui.EndArea();
        });
        return scroll;
    }

    Vec2 scroll;
};

TEST_F(ScrollContent, TallContentGetsABarAndScrollsWithinItself) {
    gui.SetScrollBarWidth(30);
    Draw(10);
    // Ten lines of 24 pixels with 4 between: 276 pixels of content in a 100-pixel view.
    scroll = {0, 50};
    EXPECT_EQ(Draw(10), (Vec2{0, 50}));
    EXPECT_FLOAT_EQ(RectOf("line 0").y, -50);
    EXPECT_FLOAT_EQ(RectOf("line 0").width, 300 - 30);
    scroll = {0, 1000};
    EXPECT_EQ(Draw(10), (Vec2{0, 176}));
    scroll = {0, -5};
    EXPECT_EQ(Draw(10), (Vec2{0, 0}));
}

TEST_F(ScrollContent, ShortContentHasNoBarAndNoOffset) {
    gui.SetScrollBarWidth(30);
    Draw(2);
    scroll = {0, 40};
    EXPECT_EQ(Draw(2), (Vec2{0, 0}));
    EXPECT_FLOAT_EQ(RectOf("line 0").width, 300);
}

TEST_F(ScrollContent, ContentThatShrinksPullsTheOffsetBack) {
    Draw(10);
    scroll = {0, 150};
    Draw(10);
    EXPECT_EQ(Draw(6), (Vec2{0, 64}));
}

TEST_F(ScrollContent, MovingTheBarChangesTheReturnedOffset) {
    Draw(10);
    gui.MoveScrollBar(120);
    EXPECT_EQ(Draw(10), (Vec2{0, 120}));
    EXPECT_FLOAT_EQ(RectOf("line 0").y, -120);
}

}  // namespace
}  // namespace tarvex
