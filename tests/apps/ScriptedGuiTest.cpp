/*
 * Checks what ScriptedGui keeps of a repaint and how it is shown. Each test draws through Event,
 * which opens an event on the recorder and then on the wrapper, draws, and closes the wrapper's
 * event. The controls kept from the last repaint are then read as a list, as printed text or as
 * layout JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LayoutFile.h"
#include "ScriptedGui.h"
#include "platform/Image.h"
#include "platform/gui/GuiRecorder.h"

namespace tarvex {
namespace {

class ScriptedGuiTest : public testing::Test {
protected:
    // Sends one event of a chosen type, so a test can leave a frame half done.
    void Event(GuiEventType type, const std::function<void()>& draw) {
        recorder.BeginEvent(type);
        gui.BeginEvent();
        draw();
        gui.EndEvent();
    }

    GuiRecorder recorder{400, 300};
    ScriptedGui gui{recorder};
};

// Each printed control takes one line, so a line break inside a label is written as a backslash
// and an "n". Disabled buttons carry dashes inside the brackets.
TEST_F(ScriptedGuiTest, KeepsWhatTheRepaintDrewAsPrintedLines) {
    Image photo(64, 48);
    Image flat(1, 1);
    auto draw = [&] {
        gui.Label("Status: Ready\nline two", GuiStyle::Label());
        gui.Button("Talk", GuiStyle::Button());
        gui.SetEnabled(false);
        gui.Button("Send", GuiStyle::Button());
        gui.SetEnabled(true);
        gui.TextField("m", "fuse F3", 0, GuiStyle::TextField());
        gui.ImageBox(photo, {.width = 64, .height = 48});
        gui.DrawTexture({0, 0, 400, 300}, flat);   // a flat fill: decoration, not printed
        gui.DrawTexture({10, 10, 32, 24}, photo);  // a picture drawn by itself is printed
    };
    Event(GuiEventType::Layout, draw);
    Event(GuiEventType::Repaint, draw);
    EXPECT_EQ(gui.Dump(), "Status: Ready\\nline two\n[Talk]\n[-Send-]\n{fuse F3}\n<image 64x48>\n<image 64x48>\n");
    Event(GuiEventType::Layout, [&] { gui.Label("half a frame", GuiStyle::Label()); });
    // Seven controls are kept although six lines were printed: the flat fill is recorded too.
    EXPECT_EQ(gui.Screen().size(), 7u) << "only a repaint replaces the screen";
    EXPECT_EQ(gui.Repaints(), 1);
}

TEST_F(ScriptedGuiTest, DumpShowsControlCharactersInsteadOfSendingThemToTheTerminal) {
    struct Case {
        std::string text;
        std::string printed;
    };
    // The explicit length of 7 keeps the zero byte, where a plain literal would end after "Acme".
    // Literals are split after \x07 and \x9b because "C" and "31" would be read as more hex
    // digits. The bytes c2 9b form one character, so they print as one code point.
    const std::vector<Case> cases = {
        {std::string("Acme\0Co", 7), "Acme\\x00Co"},
        {"Fake \x1b[2J\x1b]0;title\x07"
         "Co",
         "Fake \\x1b[2J\\x1b]0;title\\x07Co"},
        {"tab\there\x7f", "tab\\x09here\\x7f"},
        {"CSI \xc2\x9b"
         "31m",
         "CSI \\u009b31m"},
        {"4.7kΩ 40 °C", "4.7kΩ 40 °C"},  // printable text beyond ASCII stays as it is
    };
    for (const Case& c : cases) {
        auto draw = [&] { gui.Label(c.text, GuiStyle::Label()); };
        Event(GuiEventType::Repaint, draw);
        EXPECT_EQ(gui.Dump(), c.printed + "\n") << c.printed;
    }
}

TEST_F(ScriptedGuiTest, ARealTapStillReachesTheApp) {
    // The press is set on the recorder underneath, with no script involved, and must come back
    // through the wrapper.
    recorder.Press("Talk");
    bool pressed = false;
    Event(GuiEventType::Repaint, [&] { pressed = gui.Button("Talk", GuiStyle::Button()); });
    EXPECT_TRUE(pressed);
}

TEST_F(ScriptedGuiTest, LayoutNamesTheScrollViewAControlSitsIn) {
    auto draw = [&] {
        gui.BeginArea({10, 10, 380, 280});
        gui.Label("Header", GuiStyle::Label());
        gui.BeginScrollView({}, {.height = 100});
        gui.Label("AI: answer", GuiStyle::Label());
        // Drawn between the scroll view's begin and end, yet it belongs to no view because its
        // position is fixed.
        gui.LabelAt({5, 5, 50, 20}, "fixed", GuiStyle::Label());
        gui.EndScrollView();
        gui.BeginRotation(90, {200, 150});
        gui.Button("Turned", GuiStyle::Button());
        gui.EndRotation();
        gui.EndArea();
    };
    Event(GuiEventType::Layout, draw);
    Event(GuiEventType::Repaint, draw);
    const auto doc = nlohmann::json::parse(LayoutJson(400, 300, gui.Screen()));
    EXPECT_EQ(doc["width"], 400);
    EXPECT_EQ(doc["height"], 300);
    const auto& controls = doc["controls"];
    // Fatal, since the checks below index four controls.
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0]["text"], "Header");
    EXPECT_FALSE(controls[0].contains("view"));
    // The area starts at 10 and is 380 wide, and the label reports the same figures.
    EXPECT_EQ(controls[0]["x"], 10);
    EXPECT_EQ(controls[0]["w"], 380);
    EXPECT_EQ(controls[1]["text"], "AI: answer");
    // Reading a missing key from a constant JSON object is undefined, so its presence has to be
    // settled first.
    ASSERT_TRUE(controls[1].contains("view"));
    EXPECT_EQ(controls[1]["view"]["h"], 100);
    EXPECT_FALSE(controls[2].contains("view")) << "placed at a fixed rectangle, outside the scroll";
    EXPECT_EQ(controls[2]["absolute"], true);
    EXPECT_EQ(controls[3]["kind"], "button");
    EXPECT_EQ(controls[3]["rotated"], true);
}

}  // namespace
}  // namespace tarvex
