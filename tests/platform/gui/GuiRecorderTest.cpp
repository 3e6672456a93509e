#include <gtest/gtest.h>

#include "fakes/RecordingGui.h"
#include "platform/Image.h"

namespace tarvex {
namespace {

class Recording : public ::testing::Test {
protected:
    RecordingGui gui{800, 600};
    GuiStyle label = GuiStyle::Label();
    GuiStyle button = GuiStyle::Button();
    GuiStyle field = GuiStyle::TextField();
};

TEST_F(Recording, DumpsOneLinePerControlInDrawOrder) {
    Image thumb(64, 48);
    Image bg(1, 1);
    gui.BeginEvent(GuiEventType::Repaint);
    gui.DrawTexture({0, 0, 800, 600}, bg);
    gui.Label("Status: Listening...\nvalve", label);
    gui.BeginHorizontal();
    gui.Button("Talk", button);
    gui.SetEnabled(false);
    gui.Button("Send", button);
    gui.SetEnabled(true);
    gui.EndHorizontal();
    (void)gui.TextArea("message", "motor hums", 0, field);
    gui.ImageBox(thumb, {.width = 90, .height = 90});
    EXPECT_EQ(gui.Dump(), "Status: Listening...\\nvalve\n[Talk]\n[-Send-]\n{motor hums}\n<image 64x48>\n");
}

TEST_F(Recording, PressIsReportedOnceOnTheNextDrawOfThatButton) {
    int talks = 0;
    int sends = 0;
    auto draw = [&] {
        talks += gui.Button("Talk", button);
        sends += gui.Button("Send", button);
    };
    EXPECT_TRUE(gui.Click("Send", draw));
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(talks, 0);
    gui.Frame(draw);
    EXPECT_EQ(sends, 1);
}

TEST_F(Recording, PressWaitsUntilTheButtonIsDrawn) {
    gui.Press("Back");
    gui.Frame([&] { EXPECT_FALSE(gui.Button("Talk", button)); });
    EXPECT_EQ(gui.PressState(), GuiPress::Pending);
    bool back = false;
    gui.Frame([&] { back = back || gui.Button("Back", button); });
    EXPECT_TRUE(back);
}

TEST_F(Recording, PressOnADisabledButtonIsDropped) {
    bool on = false;
    int presses = 0;
    auto draw = [&] {
        gui.SetEnabled(on);
        presses += gui.Button("Send", button);
        gui.SetEnabled(true);
    };
    EXPECT_FALSE(gui.Click("Send", draw));
    EXPECT_EQ(gui.PressState(), GuiPress::Refused);
    on = true;
    gui.Frame(draw);
    EXPECT_EQ(presses, 0);
}

TEST_F(Recording, PressPicksTheNthButtonOfTheSameText) {
    int first = 0;
    int second = 0;
    auto draw = [&] {
        first += gui.Button("Back", button);
        second += gui.Button("Back", button);
    };
    EXPECT_TRUE(gui.Click("Back", draw, 1));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(Recording, EnabledFlagAndTintResetAtEveryEvent) {
    gui.BeginEvent(GuiEventType::Repaint);
    gui.SetEnabled(false);
    gui.SetBackgroundTint({0.5f, 0.5f, 1, 1});
    gui.Button("Talk", button);
    EXPECT_EQ(gui.Controls()[0].tint, (Color{0.5f, 0.5f, 1, 1}));
    gui.BeginEvent(GuiEventType::Repaint);
    EXPECT_TRUE(gui.Enabled());
    gui.Button("Talk", button);
    EXPECT_TRUE(gui.Controls()[0].enabled);
    EXPECT_EQ(gui.Controls()[0].tint, (Color{1, 1, 1, 1}));
}

struct TypeCase {
    const char* name;
    int maxLength;
    const char* typed;
    const char* expected;
};

class Typing : public Recording, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(Typing, TextIsCutToTheFieldsLimitInCharacters) {
    const TypeCase& c = GetParam();
    gui.Type("machine", c.typed);
    std::string text;
    gui.Frame([&] { text = gui.TextField("machine", text, c.maxLength, field); });
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, Typing,
                         ::testing::Values(TypeCase{"NoLimit", 0, "Conveyor 3", "Conveyor 3"},
                                           TypeCase{"Cut", 4, "Conveyor 3", "Conv"},
                                           TypeCase{"ExactlyAtLimit", 4, "Line", "Line"},
                                           // Ω and µ are two bytes each but one character.
                                           TypeCase{"Utf8", 3, "4.7kΩ", "4.7"},
                                           TypeCase{"Utf8KeepsWholeCharacters", 5, "µΩ µΩ", "µΩ µΩ"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Recording, TypingByIndexReachesTheNthTextBox) {
    std::string a = "a";
    std::string b = "b";
    gui.Type(1, "typed");
    gui.Frame([&] {
        a = gui.TextArea("message", a, 0, field);
        b = gui.TextField("machine", b, 0, field);
    });
    EXPECT_EQ(a, "a");
    EXPECT_EQ(b, "typed");
}

TEST_F(Recording, DisabledTextBoxIgnoresTyping) {
    std::string text = "kept";
    gui.Type("message", "lost");
    gui.Frame([&] {
        gui.SetEnabled(false);
        text = gui.TextArea("message", text, 0, field);
    });
    EXPECT_EQ(text, "kept");
}

TEST_F(Recording, PointerEventsCanBeConsumed) {
    Vec2 seen;
    bool consumed = gui.Pointer(GuiEventType::PointerDrag, {10, 20}, {0, -5}, [&] {
        seen = gui.Event().delta;
        if (gui.Event().type == GuiEventType::PointerDrag) gui.UseEvent();
    });
    EXPECT_TRUE(consumed);
    EXPECT_EQ(seen, (Vec2{0, -5}));
    EXPECT_FALSE(gui.Pointer(GuiEventType::PointerUp, {10, 20}, {}, [] {}));
}

TEST_F(Recording, SafeAreaIsTheWholeScreenUntilSet) {
    EXPECT_EQ(gui.SafeArea(), (Rect{0, 0, 800, 600}));
    gui.SetScreenSize(1080, 2400);
    EXPECT_EQ(gui.SafeArea(), (Rect{0, 0, 1080, 2400}));
    gui.SetSafeArea({0, 0, 1080, 2300});
    gui.SetScreenSize(2400, 1080);
    EXPECT_EQ(gui.SafeArea(), (Rect{0, 0, 1080, 2300}));
    EXPECT_EQ(gui.ScreenWidth(), 2400);
}

TEST_F(Recording, RotationAppliesToWhatIsDrawnInsideIt) {
    Image frame(4, 2);
    gui.BeginEvent(GuiEventType::Repaint);
    gui.BeginRotation(90, {50, 60});
    gui.DrawTexture({0, 0, 10, 10}, frame, {0.25f, 0.25f, 0.5f, 0.5f});
    gui.EndRotation();
    gui.LabelAt({0, 0, 10, 10}, "Zoom 2x", label);
    ASSERT_EQ(gui.Controls().size(), 2u);
    EXPECT_EQ(gui.Controls()[0].rotation, 90);
    EXPECT_EQ(gui.Controls()[0].pivot, (Vec2{50, 60}));
    EXPECT_EQ(gui.Controls()[0].uv, (Rect{0.25f, 0.25f, 0.5f, 0.5f}));
    EXPECT_EQ(gui.Controls()[1].rotation, 0);
    EXPECT_TRUE(gui.Controls()[1].absolute);
}

TEST_F(Recording, MeasuresWithItsFixedMetric) {
    GuiStyle s = GuiStyle::Label();
    s.fontSize = 20;
    s.padding = {};
    EXPECT_EQ(gui.CalcSize("12345", s), (Vec2{50, 24}));
    EXPECT_EQ(gui.CalcSize("1\n123", s), (Vec2{30, 48}));
    s.wordWrap = true;
    // Ten characters fit a line of 100 pixels.
    EXPECT_FLOAT_EQ(gui.CalcHeight("aaaa bbbb cccc", s, 100), 48);
    EXPECT_FLOAT_EQ(gui.CalcHeight("aaaaaaaaaaaaaaaaaaaaaaaaa", s, 100), 72);
    EXPECT_FLOAT_EQ(gui.CalcHeight("a\n\nb", s, 100), 72);
    s.wordWrap = false;
    EXPECT_FLOAT_EQ(gui.CalcHeight("aaaa bbbb cccc", s, 100), 24);
}

}  // namespace
}  // namespace tarvex
