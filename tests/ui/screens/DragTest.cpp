/*
 * Checks how finger drags scroll the conversation and the notice text. SetUp draws a long
 * conversation and keeps its rectangle; the tests then send pointer events and look at
 * app->convScroll, app->convDragging and whether the event was consumed. A PointerDown decides if
 * a drag begins, the PointerDrag events after it move the content, and a PointerUp ends it.
 */
#include <memory>
#include <ostream>
#include <string>

#include "ScreenFixture.h"

namespace tarvex {
namespace {

// The main screen with a conversation taller than its view.
class Drag : public ScreenTest {
protected:
    void SetUp() override {
        StartMain();
        // Forty lines make room to scroll by 50 pixels, the furthest a test of the conversation
        // goes.
        for (int i = 0; i < 40; ++i) app->AddLog("AI: line " + std::to_string(i));
        Show();
        view = app->convRect;
        // A fatal failure in SetUp keeps the test body from running on an empty rectangle.
        ASSERT_GT(view.height, 0);
    }
    Vec2 Content() const { return {view.x + 10, view.y + view.height / 2}; }
    // Down at a point, then one drag by dy; true when the drag was consumed.
    bool DragFrom(Vec2 at, float dy) {
        Pointer(GuiEventType::PointerDown, at);
        return Pointer(GuiEventType::PointerDrag, {at.x, at.y + dy}, {0, dy});
    }

    Rect view;
};

TEST_F(Drag, ContentFollowsTheFingerAndStopsAtTheTop) {
    // The offset grows as the finger moves up: -50 gives 50, +20 takes it to 30, and +100 would
    // give -70 but stops at 0. The last two drags are sent at the same position, so the delta is
    // what counts.
    EXPECT_TRUE(DragFrom(Content(), -50));
    EXPECT_FLOAT_EQ(app->convScroll.y, 50);
    EXPECT_TRUE(Pointer(GuiEventType::PointerDrag, Content(), {0, 20}));
    EXPECT_FLOAT_EQ(app->convScroll.y, 30);
    EXPECT_TRUE(Pointer(GuiEventType::PointerDrag, Content(), {0, 100}));
    EXPECT_FLOAT_EQ(app->convScroll.y, 0);

    Pointer(GuiEventType::PointerUp, Content());
    EXPECT_FALSE(app->convDragging);
    EXPECT_FALSE(Pointer(GuiEventType::PointerDrag, Content(), {0, -30}));
    EXPECT_FLOAT_EQ(app->convScroll.y, 0);
}

TEST_F(Drag, DownwardsFromTheTopStaysAtTheTop) {
    EXPECT_TRUE(DragFrom(Content(), 40));
    EXPECT_FLOAT_EQ(app->convScroll.y, 0);
}

struct StartCase {
    const char* name;
    float fromRight;  // pixels left of the view's right edge; negative: right of it
    float fromTop;    // pixels below the view's top edge; negative: above it
    bool drags;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class DragStart : public Drag, public ::testing::WithParamInterface<StartCase> {};

// The strip includes its left edge and the view its top edge: a start 38.4 from the right does not
// drag while 38.5 does, and a start exactly at the top does.
TEST_P(DragStart, OnlyTheContentLeftOfTheScrollBarDrags) {
    const StartCase& c = GetParam();
    const Vec2 at{view.Right() - c.fromRight, view.y + c.fromTop};
    EXPECT_EQ(DragFrom(at, -40), c.drags);
    EXPECT_FLOAT_EQ(app->convScroll.y, c.drags ? 40 : 0);
}

// The scroll bar strip is 38.4 pixels wide at 1280 x 720.
INSTANTIATE_TEST_SUITE_P(
    Table, DragStart,
    ::testing::Values(StartCase{"Content", 100, 20, true}, StartCase{"JustLeftOfTheStrip", 38.5f, 20, true},
                      StartCase{"StripEdge", 38.4f, 20, false}, StartCase{"OnTheScrollBar", 10, 20, false},
                      StartCase{"TopEdge", 100, 0, true}, StartCase{"AboveTheView", 100, -1, false},
                      StartCase{"RightOfTheView", -1, 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Drag, NextDownOutsideTheViewEndsTheDrag) {
    Pointer(GuiEventType::PointerDown, Content());
    // No PointerUp comes in between, so this second PointerDown alone has to drop the drag.
    Pointer(GuiEventType::PointerDown, {view.x + 10, view.y - 20});
    EXPECT_FALSE(Pointer(GuiEventType::PointerDrag, Content(), {0, -40}));
}

TEST_F(Drag, NeverOnTheMarkupScreen) {
    Pointer(GuiEventType::PointerDown, Content());
    ASSERT_TRUE(app->convDragging);
    app->lastPhoto = std::make_unique<Image>(4, 3);
    app->showMarkup = true;
    // The drag already running is refused and cleared at its next event, and a fresh PointerDown
    // starts none.
    EXPECT_FALSE(Pointer(GuiEventType::PointerDrag, Content(), {0, -40}));
    EXPECT_FALSE(app->convDragging);
    EXPECT_FALSE(DragFrom(Content(), -40));
    EXPECT_FLOAT_EQ(app->convScroll.y, 0);
}

TEST_F(Drag, NoticesDragEvenOverTheMarkupFlags) {
    app->lastPhoto = std::make_unique<Image>(4, 3);
    app->showMarkup = true;
    app->showSafety = true;
    Show();
    // Read again, because view still holds the conversation's rectangle from SetUp.
    const Rect text = app->convRect;
    EXPECT_TRUE(DragFrom({text.x + 10, text.y + 10}, -60));
    EXPECT_FLOAT_EQ(app->convScroll.y, 60);
}

}  // namespace
}  // namespace tarvex
