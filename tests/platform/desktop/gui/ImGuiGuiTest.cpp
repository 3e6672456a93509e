/*
 * Exercises the ImGui adapter frame by frame without a window: input is written into ImGui's IO, a
 * frame runs the test's drawing handler, and the results are read from the draw data, uploads and
 * releases that the renderer recorded. One frame can run the handler for more than one event, so
 * totals kept in handlers also show that a press or submit is reported in a single pass. IO state
 * and keyboard focus carry over from frame to frame, which makes the order of taps, keys and
 * frames part of each test. A derived fixture adds a wrapping message box, with helpers for
 * typing, caret timing and submitting.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "platform/Image.h"
#include "platform/desktop/gui/DrawListRenderer.h"
#include "platform/desktop/gui/ImGuiGui.h"
#include "platform/desktop/gui/Redraws.h"

namespace tarvex {
namespace {

// The adapter with no window: ImGui builds draw lists from input the test
// puts straight into its IO, one frame at a time.
class ImGuiAdapter : public ::testing::Test {
protected:
    // The hit tests depend on this height: in the scroll view test the second button spans y 64 to
    // 124, which is 60, and the points tapped there are chosen from those numbers.
    ImGuiAdapter() { button.fixedHeight = 60; }

    // The pointer list is separate from the mouse state in ImGui's IO: handlers see these events
    // through Event(), while buttons are tapped through Mouse(). A test that needs both, such as
    // the drag, has to keep the two in step itself.
    void Frame(const std::function<void()>& onGui, std::vector<GuiEvent> pointer = {}) { gui->Frame(pointer, onGui); }

    // Only sets state, which the next frame picks up. Position and button stay as they are until
    // the next call, so a press lasts over as many frames as the test runs before releasing it.
    void Mouse(Vec2 at, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {at.x, at.y};
        io.MouseDown[0] = down;
    }

    // Presses and releases at the point over three frames; counts reported presses.
    int Tap(Vec2 at, const std::function<bool()>& drawButton) {
        // The first frame shows the control before the mouse moves, the second presses and the
        // third releases, since ImGui finds clicks by comparing the button with the frame before.
        // The sum runs over each pass of the handler, so an expected 1 also rules out a press
        // reported twice.
        int presses = 0;
        auto draw = [&] { presses += drawButton(); };
        Frame(draw);
        Mouse(at, true);
        Frame(draw);
        Mouse(at, false);
        Frame(draw);
        return presses;
    }

    // Finds the first vertex, in draw order, within 0.01 of the point in the last frame's lists,
    // or null when there is none. The pointer leads into ImGui's own buffers, so use it before the
    // next frame is built.
    const ImDrawVert* VertexAt(Vec2 p) const {
        ImDrawData* data = renderer.LastDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (std::abs(v.pos.x - p.x) < 0.01f && std::abs(v.pos.y - p.y) < 0.01f) return &v;
        return nullptr;
    }

    // Declared before the adapter, which is built on it, so it is destroyed after it. Tests can
    // therefore reset the adapter and still ask the renderer what was released.
    DrawListRenderer renderer{800, 600};
    std::unique_ptr<ImGuiGui> gui = std::make_unique<ImGuiGui>(renderer, ImGuiGui::Fonts{});
    GuiStyle button = GuiStyle::Button();
    GuiStyle label = GuiStyle::Label();
};

// A one-colour picture under the whole screen becomes the colour the frame is
// cleared to, with no quad to shade; anything else stays a textured quad.
TEST_F(ImGuiAdapter, AScreenOfOneColourUnderAllIsTheBackdrop) {
    Image plain(1, 1);
    plain.SetPixel(0, 0, {20, 40, 60, 255});
    Image seeThrough(1, 1);
    seeThrough.SetPixel(0, 0, {20, 40, 60, 128});
    Image picture(2, 1);
    const Rect screen{0, 0, 800, 600};
    // A quad is two triangles, so six indices. Quads that share a texture may be merged into one
    // command, and dividing handles that: 12 indices count as 2.
    const auto quads = [&] {
        int n = 0;
        ImDrawData* data = renderer.LastDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) n += cmd.ElemCount / 6;
        return n;
    };
    struct Case {
        const char* name;
        std::function<void()> draw;
        Rgba8 backdrop;
        int quads;
    };
    // The backdrop expected whenever no picture qualifies to replace it.
    const Rgba8 black{0, 0, 0, 255};
    for (const Case& c : std::vector<Case>{
             {"plain", [&] { gui->DrawTexture(screen, plain); }, {20, 40, 60, 255}, 0},
             {"see-through", [&] { gui->DrawTexture(screen, seeThrough); }, black, 1},
             {"a picture", [&] { gui->DrawTexture(screen, picture); }, black, 1},
             {"part of the screen",
              [&] {
                  // Covers 500 of the 600 rows. Clearing to this colour would also paint the 100
                  // rows below, so it has to remain a quad.
                  gui->DrawTexture({0, 0, 800, 500}, plain);
              },
              black, 1},
             {"over something",
              [&] {
                  // The order is the point here: the plain picture comes second and must hide the
                  // first. As a clear colour it would end up beneath it, so both stay quads.
                  gui->DrawTexture({10, 10, 20, 20}, picture);
                  gui->DrawTexture(screen, plain);
              },
              black, 2},
         }) {
        Frame(c.draw);
        EXPECT_EQ(renderer.LastBackdrop(), c.backdrop) << c.name;
        EXPECT_EQ(quads(), c.quads) << c.name;
    }
    // The last case left two quads on screen, so this frame differs from it in any event. It sets
    // the baseline for the two checks that follow.
    plain.SetPixel(0, 0, {20, 40, 61, 255});
    EXPECT_TRUE(gui->Frame(
        {}, [&] { gui->DrawTexture(screen, plain); }, ImGuiGui::Render::IfChanged));
    EXPECT_FALSE(gui->Frame(
        {}, [&] { gui->DrawTexture(screen, plain); }, ImGuiGui::Render::IfChanged))
        << "the same backdrop again";
    // Blue goes from 61 to 62 while the frame has no quads before or after, so comparing draw
    // lists alone would miss the change. The backdrop has to be part of the comparison.
    plain.SetPixel(0, 0, {20, 40, 62, 255});
    EXPECT_TRUE(gui->Frame(
        {}, [&] { gui->DrawTexture(screen, plain); }, ImGuiGui::Render::IfChanged))
        << "a new colour alone is drawn";
}

TEST_F(ImGuiAdapter, BakesTheStyleSizesWithGreekAndLatin1Glyphs) {
    GuiStyle small = label;
    small.fontSize = 19;
    small.bold = true;
    GuiStyle body = label;
    body.fontSize = 24;
    // The sizes are not announced beforehand: drawing labels in these styles is what asks for the
    // fonts, and they are looked up after the frame.
    Frame([&] {
        gui->Label("Connected", small);
        gui->Label("4.7kΩ", body);
    });
    ASSERT_TRUE(gui->FontSet().Has(19, true));
    ASSERT_TRUE(gui->FontSet().Has(24, false));
    for (ImFont* font : {gui->FontSet().Find(19, true), gui->FontSet().Find(24, false)}) {
        EXPECT_FLOAT_EQ(font->FontSize, font == gui->FontSet().Find(19, true) ? 19 : 24);
        // Greek omega, micro sign, degree sign and the separate ohm sign. The lookup without
        // fallback returns null for a missing glyph, where the ordinary one would hand back a
        // substitute and hide the gap.
        for (ImWchar c : {ImWchar{0x3A9}, ImWchar{0xB5}, ImWchar{0xB0}, ImWchar{0x2126}})
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
    }
}

TEST_F(ImGuiAdapter, MeasuresWrappedTextInWholeLines) {
    GuiStyle s = label;
    s.fontSize = 20;
    s.wordWrap = true;
    s.padding = {3, 3, 5, 7};
    const std::string text = "Check the contactor coil voltage before you replace the relay";
    Frame([&] { gui->Label(text, s); });
    // The last two padding values are the vertical ones: 5 + 7 gives the 12 added to each height.
    // At exactly its natural width the text must still fit on one line, so rounding must not force
    // a wrap.
    Vec2 natural = gui->CalcSize(text, s);
    EXPECT_FLOAT_EQ(natural.y, 20 + 12);
    EXPECT_FLOAT_EQ(gui->CalcHeight(text, s, natural.x), 20 + 12);
    // At 1/2.5 of the natural width the text needs more than two lines, so at least three. Taking
    // off the padding must leave a multiple of 20: three lines give 72, and 72 - 12 = 60.
    float narrow = gui->CalcHeight(text, s, natural.x / 2.5f);
    EXPECT_GE(narrow, 3 * 20 + 12);
    EXPECT_FLOAT_EQ(std::fmod(narrow - 12, 20), 0);
    s.wordWrap = false;
    EXPECT_FLOAT_EQ(gui->CalcHeight(text, s, 50), 20 + 12);
}

TEST_F(ImGuiAdapter, ButtonReportsATapOnRelease) {
    // Spans x 100 to 300 and y 100 to 160, so the first tap lands inside and the second misses.
    Rect r{100, 100, 200, 60};
    EXPECT_EQ(Tap({150, 130}, [&] { return gui->ButtonAt(r, "Send", button); }), 1);
    EXPECT_EQ(Tap({50, 50}, [&] { return gui->ButtonAt(r, "Send", button); }), 0);
}

TEST_F(ImGuiAdapter, DisabledButtonReportsNothing) {
    // The point and rectangle match those of the enabled button that reports a tap, so the zero
    // can only come from the button being disabled.
    int presses = Tap({150, 130}, [&] {
        gui->SetEnabled(false);
        bool pressed = gui->ButtonAt({100, 100, 200, 60}, "Working...", button);
        gui->SetEnabled(true);
        return pressed;
    });
    EXPECT_EQ(presses, 0);
}

TEST_F(ImGuiAdapter, LaidOutButtonsShareTheRow) {
    Rect talk;
    Rect send;
    // The point lies in the right half of the row, where the second button must be. LastRect()
    // describes the control just drawn, so it is read straight after each button, and later passes
    // overwrite the values.
    int presses = Tap({700, 40}, [&] {
        gui->BeginArea({0, 0, 800, 600});
        gui->BeginHorizontal();
        gui->Button("Talk", button);
        talk = gui->LastRect();
        bool pressed = gui->Button("Send", button);
        send = gui->LastRect();
        gui->EndHorizontal();
        gui->EndArea();
        return pressed;
    });
    EXPECT_FLOAT_EQ(talk.width, send.width);
    EXPECT_FLOAT_EQ(send.Right(), 800);
    EXPECT_EQ(presses, 1);
}

TEST_F(ImGuiAdapter, DragTakenForScrollingIsNoTap) {
    Rect r{100, 100, 200, 60};
    int presses = 0;
    auto draw = [&] {
        // Using the drag event is how a scrolling area claims the pointer. The release at (150,
        // 110) is still inside the button, which ends at y 160, so position alone would let it
        // count as a tap.
        if (gui->Event().type == GuiEventType::PointerDrag) gui->UseEvent();
        presses += gui->ButtonAt(r, "Machine 1", button);
    };
    Frame(draw);
    Mouse({150, 130}, true);
    Frame(draw, {GuiEvent{GuiEventType::PointerDown, {150, 130}, {}}});
    Mouse({150, 110}, true);
    Frame(draw, {GuiEvent{GuiEventType::PointerDrag, {150, 110}, {0, -20}}});
    Mouse({150, 110}, false);
    Frame(draw, {GuiEvent{GuiEventType::PointerUp, {150, 110}, {}}});
    EXPECT_EQ(presses, 0);
}

TEST_F(ImGuiAdapter, ContentScrolledOutOfTheViewCannotBeTapped) {
    auto draw = [&] {
        gui->BeginArea({0, 0, 400, 100});
        gui->BeginScrollView({0, 0}, {.expandHeight = true});
        gui->Button("Top", button);
        bool hidden = gui->Button("Hidden", button);
        gui->EndScrollView();
        gui->EndArea();
        return hidden;
    };
    // "Hidden" lies at y 64 to 124; the view ends at 100.
    EXPECT_EQ(Tap({100, 110}, draw), 0);
    // This point is inside the same button but above the view's edge at 100, so the part that
    // shows still works.
    EXPECT_EQ(Tap({100, 80}, draw), 1);
}

TEST_F(ImGuiAdapter, TypedTextStopsAtTheLimit) {
    std::string name;
    GuiStyle field = GuiStyle::TextField();
    auto draw = [&] {
        gui->BeginArea({0, 0, 400, 300});
        name = gui->TextField("machine", name, 5, field, {.height = 40});
        gui->EndArea();
        return false;
    };
    Tap({50, 20}, draw);
    ImGui::GetIO().AddInputCharactersUTF8("Ωhm meter");
    Frame(draw);
    Frame(draw);
    // The limit counts characters, not bytes: these five take six bytes in UTF-8, because the
    // omega needs two.
    EXPECT_EQ(name, "Ωhm m");
}

TEST_F(ImGuiAdapter, AppChangeDuringAnEditWins) {
    std::string message = "abc";
    GuiStyle field = GuiStyle::TextField();
    auto draw = [&] {
        message = gui->TextArea("message", message, 0, field, {.width = 300, .height = 80});
        return false;
    };
    Tap({50, 20}, draw);
    message.clear();  // the question was sent
    // Two frames give an editor that held on to its own copy of "abc" the chance to write it back.
    Frame(draw);
    Frame(draw);
    EXPECT_EQ(message, "");
}

TEST_F(ImGuiAdapter, TexturesAreDrawnRightWayUpByCoordinates) {
    Image image(4, 2);
    Frame([&] {
        gui->DrawTexture({10, 20, 40, 30}, image);
        gui->DrawTexture({100, 20, 40, 30}, image, {0.25f, 0.5f, 0.5f, 0.5f});
    });
    const ImDrawVert* topLeft = VertexAt({10, 20});
    const ImDrawVert* bottomRight = VertexAt({50, 50});
    ASSERT_TRUE(topLeft && bottomRight);
    EXPECT_EQ(topLeft->uv.x, 0);
    EXPECT_EQ(topLeft->uv.y, 1);  // the screen's top shows the last pixel row
    EXPECT_EQ(bottomRight->uv.y, 0);
    // The crop's y is measured from the bottom of the image: it starts at 0.5 and is 0.5 high, so
    // its top edge is at 1.0.
    const ImDrawVert* cropTop = VertexAt({100, 20});
    ASSERT_TRUE(cropTop);
    EXPECT_FLOAT_EQ(cropTop->uv.x, 0.25f);
    EXPECT_FLOAT_EQ(cropTop->uv.y, 1.0f);
}

TEST_F(ImGuiAdapter, RotationTurnsOnlyWhatIsDrawnInside) {
    Image image(2, 2);
    Frame([&] {
        // The top-left corner (100, 100) is (-25, -10) from the centre. A clockwise quarter turn
        // with y pointing down makes that (10, -25), so the corner lands at (135, 85) and keeps
        // its texture coordinates.
        gui->BeginRotation(90, {125, 110});
        gui->DrawTexture({100, 100, 50, 20}, image);
        gui->EndRotation();
        gui->DrawTexture({300, 300, 10, 10}, image);
    });
    // Clockwise a quarter turn around the centre: the top-left corner goes to the top-right.
    const ImDrawVert* turned = VertexAt({135, 85});
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->uv.x, 0);
    EXPECT_EQ(turned->uv.y, 1);
    EXPECT_EQ(VertexAt({100, 100}), nullptr);
    EXPECT_NE(VertexAt({300, 300}), nullptr);
}

TEST_F(ImGuiAdapter, TextureIsUploadedOnceAndAgainAfterAChange) {
    Image image(2, 2);
    auto draw = [&] { gui->DrawTexture({0, 0, 10, 10}, image); };
    Frame(draw);
    Frame(draw);
    EXPECT_EQ(renderer.Uploads(), 1);
    image.MarkChanged();
    Frame(draw);
    EXPECT_EQ(renderer.Uploads(), 2);
}

TEST_F(ImGuiAdapter, TextureGoesWithItsImage) {
    auto image = std::make_unique<Image>(2, 2);
    Frame([&] { gui->DrawTexture({0, 0, 10, 10}, *image); });
    // Copied now because the slot is gone once the image is destroyed.
    ImTextureID texture = reinterpret_cast<ImTextureID>(image->TextureSlot().handle);
    image.reset();
    EXPECT_TRUE(renderer.Released().empty());  // not while a frame may still draw it
    Frame([] {});
    ASSERT_EQ(renderer.Released().size(), 1u);
    EXPECT_EQ(renderer.Released()[0], texture);
}

TEST_F(ImGuiAdapter, ImageOutlivingTheAdapterForgetsItsTexture) {
    Image image(2, 2);
    Frame([&] { gui->DrawTexture({0, 0, 10, 10}, image); });
    gui.reset();
    // With no later frame to wait for, the texture is released as the adapter goes. The image is
    // destroyed after that, at the end of the test, so its slot must no longer name an owner.
    EXPECT_EQ(renderer.Released().size(), 1u);
    EXPECT_EQ(image.TextureSlot().owner, nullptr);
}

TEST_F(ImGuiAdapter, FailingHandlerLeavesTheNextFrameWorking) {
    EXPECT_THROW(Frame([&] {
                     // The exception skips EndArea(), so the area is still open when the frame is
                     // abandoned. The tap afterwards lies outside this 100 by 100 area and works
                     // only if nothing of it is left over.
                     gui->BeginArea({0, 0, 100, 100});
                     if (gui->Event().type == GuiEventType::Repaint) throw std::runtime_error("bad frame");
                 }),
                 std::runtime_error);
    EXPECT_EQ(Tap({150, 130}, [&] { return gui->ButtonAt({100, 100, 200, 60}, "Send", button); }), 1);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// An idle window is drawn only when what it would show differs.
TEST_F(ImGuiAdapter, UnchangedFrameIsNotRenderedAgain) {
    Image image(2, 2);
    std::string text = "Status: Ready";
    auto draw = [&] {
        gui->Label(text, GuiStyle{});
        gui->DrawTexture({0, 40, 10, 10}, image);
    };
    const auto render = [&] { return gui->Frame({}, draw, ImGuiGui::Render::IfChanged); };
    EXPECT_TRUE(render()) << "the first frame";
    EXPECT_FALSE(render());
    EXPECT_FALSE(render());
    text = "Status: Listening...";
    EXPECT_TRUE(render()) << "new text";
    EXPECT_FALSE(render());
    image.MarkChanged();
    EXPECT_TRUE(render()) << "same draw lists, new pixels in a texture";
    EXPECT_FALSE(render());
    EXPECT_TRUE(gui->Frame({}, draw, ImGuiGui::Render::Always));
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// The message box: a wrapping editor, as the field style asks for.
class WrappedEditor : public ImGuiAdapter {
protected:
    // The base fixture has already built the adapter, so ImGui's IO exists here. Mapping each key
    // to its own number lets the tests index KeysDown with ImGuiKey values.
    WrappedEditor() {
        field.wordWrap = true;
        field.fontSize = 20;
        ImGuiIO& io = ImGui::GetIO();
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    }

    // Passes the text in and stores what comes back, so edits and the test's own assignments meet
    // in one variable. TextSubmitted() is asked straight after the box it concerns. The result is
    // false only to suit Tap(), which counts presses.
    bool Draw() {
        text = gui->TextArea("message", text, 0, field, {.width = 300, .height = 100});
        submits += gui->TextSubmitted();
        return false;
    }
    void Step() {
        Frame([&] { Draw(); });
    }
    void Focus(Vec2 at = {20, 15}) {
        Tap(at, [&] { return Draw(); });
    }
    // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    void FocusAShortText() {
        text = "The motor hums";
        Focus();
        ASSERT_NE(GImGui->ActiveId, 0u);
    }
    void Type(const char* utf8) {
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        Step();
    }
    // The key is down for one frame and up for the next, so pressing the same key again counts as
    // a new press. The modifiers are dropped before the second frame and cannot affect what is
    // typed later.
    void Key(ImGuiKey key, bool shift = false, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        Step();
        io.KeysDown[key] = false;
        io.KeyShift = io.KeyCtrl = false;
        Step();
    }
    // The distinct rows glyphs were drawn on inside the box.
    std::set<float> TextRows() const {
        // Tops and bottoms of glyph quads are rounded down to whole pixels, so edges at 10.2 and
        // 10.7 count as one row. The limit of 100 is the height of the box.
        std::set<float> rows;
        ImDrawData* data = renderer.LastDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList& list = *data->CmdLists[l];
            // Glyph quads sample the font atlas away from its white pixel.
            for (const ImDrawVert& v : list.VtxBuffer)
                if (v.uv.x != list._Data->TexUvWhitePixel.x && v.pos.y < 100) rows.insert(std::floor(v.pos.y));
        }
        return rows;
    }

    GuiStyle field = GuiStyle::TextField();
    std::string text;
    int submits = 0;
};

// An idle window with the question box focused: frames on the app's clock
// (1/60 s each), counting those the window would draw. The caret turns on and
// off once each per 1.2 s, so twelve seconds need 20 drawn frames, and the
// first ones that are always drawn.
TEST_F(WrappedEditor, AnIdleFocusedBoxIsDrawnOnlyWhenItsCaretBlinks) {
    ASSERT_NO_FATAL_FAILURE(FocusAShortText());
    Redraws redraws;
    int drawn = 0;
    for (int frame = 0; frame < 12 * 60; ++frame)
        drawn += gui->Frame(
            {}, [&] { Draw(); }, redraws.Next());
    EXPECT_NEAR(drawn, 20 + Redraws::SettleFrames, 1);
    // Stands for input arriving: frames are drawn again for the settling period even though
    // nothing on screen differs.
    redraws.AfterEvents();
    drawn = 0;
    for (int frame = 0; frame < 3; ++frame)
        drawn += gui->Frame(
            {}, [&] { Draw(); }, redraws.Next());
    EXPECT_GE(drawn, Redraws::SettleFrames) << "input is drawn whatever changed";
}

// The same box in a loop that sleeps between frames for as long as the
// adapter says nothing will change: every frame it then builds is one that
// differs (none is built early for nothing), and no blink is skipped or late.
TEST_F(WrappedEditor, AFocusedBoxSaysWhenItsCaretBlinksNext) {
    ASSERT_NO_FATAL_FAILURE(FocusAShortText());
    Redraws redraws;
    int built = 0;
    int drawn = 0;
    float elapsed = 0;
    while (elapsed < 12) {
        // Read before Next(), which moves the settling count on, so that it describes the frame
        // about to be built. Settling frames are drawn regardless and would spoil the comparison
        // of built with drawn.
        const bool settling = redraws.Settling();
        const bool changed = gui->Frame(
            {}, [&] { Draw(); }, redraws.Next());
        if (!settling) {
            ++built;
            drawn += changed;
        }
        const double sleep = gui->SecondsToChange();
        // The caret shows for 0.8 s of each 1.2 s, so no wait should be longer than that. The
        // check also stops an infinite wait from ending the loop early.
        ASSERT_LT(sleep, 0.81) << "a focused box blinks";
        // Plays the sleep by making the next frame last that long. The floor of 1/60 s keeps time
        // moving, so the loop ends even if the adapter answers zero.
        renderer.frameSeconds = std::max(static_cast<float>(sleep), 1.0f / 60);
        elapsed += renderer.frameSeconds;
    }
    EXPECT_NEAR(drawn, 20, 1);
    EXPECT_EQ(built, drawn);
    gui->ClearKeyboardFocus();
    Step();
    Step();
    EXPECT_EQ(gui->SecondsToChange(), std::numeric_limits<double>::infinity()) << "no caret, nothing changes";
}

TEST_F(WrappedEditor, LongTextWrapsInsideTheBox) {
    text = "The conveyor motor trips after ten seconds whenever the belt is loaded";
    Step();
    Step();
    ImDrawData* data = renderer.LastDrawData();
    float right = 0;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) right = std::max(right, v.pos.x);
    EXPECT_LE(right, 300.0f) << "nothing runs off the right edge";
    EXPECT_GE(TextRows().size(), 6u) << "three rows of glyphs, each with a top and a bottom edge";
}

TEST_F(WrappedEditor, TypingAndEditingKeysWorkAtTheCaret) {
    text = "fuse";
    Focus({200, 15});  // right of the text: the caret goes to its end
    Type(" F3 Ω");
    EXPECT_EQ(text, "fuse F3 Ω");
    Key(ImGuiKey_Backspace);
    EXPECT_EQ(text, "fuse F3 ") << "one character, two bytes";
    Key(ImGuiKey_Home);
    Type("The ");
    EXPECT_EQ(text, "The fuse F3 ");
    // The caret stands after "The ", so this selects "fuse F3 " and the typed word replaces it.
    Key(ImGuiKey_End, true);  // select to the end of the line
    Type("relay");
    EXPECT_EQ(text, "The relay");
    // Moves the caret in front of the "y", which Delete then removes. The caret is at the end
    // again, so the line break below goes after "rela".
    Key(ImGuiKey_LeftArrow);
    Key(ImGuiKey_Delete);
    EXPECT_EQ(text, "The rela");
    Key(ImGuiKey_Enter, true);
    Type("K2");
    EXPECT_EQ(text, "The rela\nK2");
    Key(ImGuiKey_A, false, true);
    Key(ImGuiKey_Delete);
    EXPECT_EQ(text, "");
}

// As in a chat: Enter sends what was typed, Shift+Enter starts a new line.
TEST_F(WrappedEditor, EnterSubmitsAndShiftEnterStartsALine) {
    Focus();
    Type("pump trips");
    Key(ImGuiKey_Enter);
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(text, "pump trips") << "no line break went in";
    // No new tap is needed: Enter submits but leaves the keyboard in the box and the caret after
    // the text.
    Key(ImGuiKey_Enter, true);
    Type("at start");
    EXPECT_EQ(text, "pump trips\nat start");
    EXPECT_EQ(submits, 1);
}

// Opening a screen with a box puts the keyboard in it: typing needs no click first.
TEST_F(WrappedEditor, TheFirstBoxOfAScreenTakesTheKeyboardWhenItAppears) {
    // The first frame shows an empty screen, so the boxes really do appear in the second one.
    bool shown = false;
    std::string name;
    auto draw = [&] {
        if (!shown) return;
        name = gui->TextField("machine", name, 100, GuiStyle::TextField(), {.width = 300, .height = 40});
        submits += gui->TextSubmitted();
        Draw();
    };
    Frame(draw);
    shown = true;
    Frame(draw);
    ImGui::GetIO().AddInputCharactersUTF8("Line 8");
    Frame(draw);
    Frame(draw);
    EXPECT_EQ(name, "Line 8");
    EXPECT_EQ(text, "") << "only the first box";
    ImGuiIO& io = ImGui::GetIO();
    // Set by hand because Key() would draw the message box alone, and this screen has two. Both
    // boxes add to the same count, so a total of 1 means that the other did not submit too.
    io.KeysDown[ImGuiKey_Enter] = true;
    Frame(draw);
    io.KeysDown[ImGuiKey_Enter] = false;
    Frame(draw);
    EXPECT_EQ(submits, 1) << "Enter finishes a one-line box";
    // The same screen drawn on does not take the keyboard back.
    ImGui::GetIO().AddInputCharactersUTF8("x");
    Frame(draw);
    EXPECT_EQ(name, "Line 8");
}

TEST_F(WrappedEditor, EscapeIsReportedInTheFrameItIsPressed) {
    int backs = 0;
    auto draw = [&] { backs += gui->BackPressed(); };
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[ImGuiKey_Escape] = true;
    Frame(draw);
    io.KeysDown[ImGuiKey_Escape] = false;
    Frame(draw);
    EXPECT_EQ(backs, 1) << "once, in the repaint, not in every event of the frame";
}

TEST_F(WrappedEditor, UpAndDownMoveBetweenWrappedRows) {
    text = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm";
    Focus({5, 15});  // before the first character
    Key(ImGuiKey_DownArrow);
    Type("X");
    const std::size_t at = text.find('X');
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, 0u) << "the caret left the first row";
    EXPECT_EQ(text[at - 1], ' ') << "and stands at the start of the next one: " << text;
    // Typing "X" left the caret one place into the second row. Going up keeps roughly that column,
    // so "Y" must land within the first word, before any space.
    Key(ImGuiKey_UpArrow);
    Type("Y");
    EXPECT_LT(text.find('Y'), text.find(' ')) << "back on the first row, near where it left: " << text;
}

// The app's text replaces the edit, and typing goes on at its end: a question
// sent empties the box, and the next one is typed straight into it.
TEST_F(WrappedEditor, AppChangeDuringAnEditWinsAndTypingGoesOnAfterIt) {
    Focus();
    Type("abc");
    // Assigned while the box is being edited, so the adapter has to notice that the text differs
    // from its own, take it over and move the caret to its end.
    text = "dictated words";
    Step();
    Type("x");
    EXPECT_EQ(text, "dictated wordsx");
    Key(ImGuiKey_Enter);
    EXPECT_EQ(submits, 1);
    text.clear();
    Step();
    Type("next");
    EXPECT_EQ(text, "next");
}

TEST_F(WrappedEditor, ClickingOutsideEndsTheEdit) {
    Focus();
    Type("abc");
    // Well outside the 300 by 100 box and on no other control, so nothing has the keyboard when
    // "def" arrives, while the text typed earlier stays.
    Tap({500, 400}, [&] { return Draw(); });
    Type("def");
    EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace tarvex
