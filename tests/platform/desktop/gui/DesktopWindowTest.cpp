#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GraphicsLeaks.h"
#include "XvfbDisplay.h"
#include "platform/desktop/gui/DesktopWindow.h"
#include "platform/desktop/gui/ImGuiGui.h"
#include "ui/Look.h"

namespace tarvex {
namespace {

// Renders a frame of the app's controls in a real SDL2 + OpenGL window under
// Xvfb (Mesa) and reads the pixels back.
class DesktopWindowFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KeepGraphicsDriversLoaded();
        display = new XvfbDisplay();
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }

    void SetUp() override {
        if (!display->Available()) GTEST_SKIP() << display->Reason();
        std::string error;
        window = DesktopWindow::Open({.title = "Tarvex test", .width = 640, .height = 480, .vsync = false}, error);
        if (!window) GTEST_SKIP() << "no OpenGL window: " << error;
        gui = std::make_unique<ImGuiGui>(*window, ImGuiGui::Fonts{});
        MakeTextures(textures);
        look = MakeLook(640, 480, textures);
        // Top half blue, bottom half green: row 0 is the bottom row.
        photo = std::make_unique<Image>(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) photo->SetPixel(x, y, y >= 4 ? Rgba8{0, 0, 255, 255} : Rgba8{0, 255, 0, 255});
    }

    void TearDown() override {
        gui.reset();
        window.reset();
    }

    // Colour on screen at (x, y) measured from the top-left corner.
    Rgba8 At(const Image& shot, int x, int y) const { return shot.Pixel(x, shot.Height() - 1 - y); }

    void Draw() {
        gui->DrawTexture({0, 0, 640, 480}, *textures.bg);
        gui->SetBackgroundTint(Edition::ButtonTint);
        gui->BeginArea({look.pad, look.pad, 640 - 2 * look.pad, 480 - 2 * look.pad});
        gui->Label("Tarvex", look.header);
        gui->Label("Measured 4.7kΩ across the coil", look.label);
        gui->BeginHorizontal();
        gui->Button("Talk", look.button);
        gui->Button("Send", look.button);
        gui->EndHorizontal();
        gui->Label("Status: Ready", look.statusStyle);
        statusRect = gui->LastRect();
        gui->EndArea();
        gui->DrawTexture(photoRect, *photo);
        gui->DrawTexture(ringRect, *textures.ring);
    }

    static XvfbDisplay* display;
    std::unique_ptr<DesktopWindow> window;
    std::unique_ptr<ImGuiGui> gui;
    LookTextures textures;
    Look look;
    ImagePtr photo;
    const Rect photoRect{400, 300, 100, 100};
    const Rect ringRect{520, 300, 100, 100};
    Rect statusRect;
};

XvfbDisplay* DesktopWindowFrame::display = nullptr;

TEST_F(DesktopWindowFrame, DrawsControlsTexturesAndText) {
    gui->Frame({}, [&] { Draw(); });
    ImagePtr shot = window->ReadPixels();
    ASSERT_EQ(shot->Width(), 640);
    ASSERT_EQ(shot->Height(), 480);

    // Not blank: the background covers the screen and text is drawn on it.
    EXPECT_EQ(At(*shot, 5, 470), (Rgba8{18, 18, 18, 255}));
    int bright = 0;
    for (Rgba8 p : shot->Pixels()) bright += p.r > 200 && p.g > 150 && p.b < 80;  // header yellow
    EXPECT_GT(bright, 20);

    // The image is the right way up.
    EXPECT_EQ(At(*shot, 450, 310), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(At(*shot, 450, 390), (Rgba8{0, 255, 0, 255}));

    // The ring: red on its left edge, see-through in its middle.
    Rgba8 edge = At(*shot, 524, 350);
    EXPECT_GT(edge.r, 200);
    EXPECT_LT(edge.g, 80);
    EXPECT_EQ(At(*shot, 570, 350), (Rgba8{18, 18, 18, 255}));

    // The status line's background, tinted like every control background.
    Rgba8 status = At(*shot, static_cast<int>(statusRect.x) + 3, static_cast<int>(statusRect.y) + 3);
    Rgba8 expected = ToRgba8(Edition::StatusColor * Edition::ButtonTint);
    EXPECT_NEAR(status.b, expected.b, 2);
    EXPECT_NEAR(status.g, expected.g, 2);
}

TEST_F(DesktopWindowFrame, KeepsRenderingFramesAfterAResizeOfTheStyles) {
    for (int i = 0; i < 3; ++i) {
        look = MakeLook(640, 480 + 200 * i, textures);
        gui->Frame({}, [&] { Draw(); });
        window->Present();
        window->PumpEvents();
    }
    EXPECT_TRUE(gui->FontSet().Has(look.header.fontSize, true));
}

// A camera preview changes its pixels every frame: the new ones go into the
// texture it already has, rotated and cropped by texture coordinates.
TEST_F(DesktopWindowFrame, AChangedImageIsDrawnFromTheSameTextureWithItsNewPixels) {
    auto drawPreview = [&] {
        gui->BeginRotation(90, {450, 350});
        gui->DrawTexture(photoRect, *photo, {0.25f, 0.25f, 0.5f, 0.5f});
        gui->EndRotation();
    };
    gui->Frame({}, drawPreview);
    const std::uintptr_t texture = photo->TextureSlot().handle;
    ASSERT_NE(texture, 0u);
    for (Rgba8& p : photo->Pixels()) p = {255, 0, 0, 255};
    photo->MarkChanged();
    gui->Frame({}, drawPreview);
    EXPECT_EQ(photo->TextureSlot().handle, texture);
    ImagePtr shot = window->ReadPixels();
    EXPECT_EQ(At(*shot, 450, 350), (Rgba8{255, 0, 0, 255}));
}

// The main loop sleeps in the window's wait for events: work finished on
// another thread ends it with a wake, which is no input (it draws no settling
// frames), and input ends it too.
TEST_F(DesktopWindowFrame, AWakeFromAnotherThreadEndsTheWaitForEventsAndIsNoInput) {
    // The display's own first events (exposure, focus) come when they come.
    for (int i = 0; i < 50; ++i) {
        window->WaitEvents(0.02);
        if (!window->PumpEvents().any) break;
    }
    std::thread other([&] { window->Wake(); });
    window->WaitEvents(std::numeric_limits<double>::infinity());
    other.join();
    EXPECT_FALSE(window->PumpEvents().any);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_PushEvent(&e);
    window->WaitEvents(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(window->PumpEvents().any);
}

// Only a real minimise and its end are a pause and a resume: un-maximising
// restores the window too, and the app must not take that for coming back.
TEST_F(DesktopWindowFrame, OnlyMinimiseAndItsRestoreAreReported) {
    window->PumpEvents();
    const auto pump = [&](std::vector<SDL_WindowEventID> events) {
        for (SDL_WindowEventID id : events) {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = static_cast<Uint8>(id);
            SDL_PushEvent(&e);
        }
        return window->PumpEvents().minimized;
    };
    EXPECT_EQ(pump({SDL_WINDOWEVENT_MAXIMIZED, SDL_WINDOWEVENT_RESTORED}), std::nullopt);
    EXPECT_EQ(pump({SDL_WINDOWEVENT_MINIMIZED}), std::optional(true));
    EXPECT_EQ(pump({SDL_WINDOWEVENT_MINIMIZED}), std::nullopt);
    EXPECT_EQ(pump({SDL_WINDOWEVENT_RESTORED}), std::optional(false));
    EXPECT_EQ(pump({SDL_WINDOWEVENT_RESTORED}), std::nullopt);
    EXPECT_EQ(pump({SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_MAXIMIZED}), std::optional(false));
}

// Keys as a fast typist gives them: every press and release arrives between
// two frames. Each press still reaches the box, in the order typed.
TEST_F(DesktopWindowFrame, KeysPressedAndReleasedBetweenFramesAllReachTheBoxInOrder) {
    GuiStyle field = look.field;
    field.wordWrap = true;
    std::string text;
    std::vector<std::string> sent;
    const auto frame = [&] {
        window->PumpEvents();
        gui->Frame({}, [&] {
            text = gui->TextArea("message", text, 0, field, {.width = 400, .height = 100});
            if (gui->TextSubmitted()) sent.push_back(std::exchange(text, ""));
        });
    };
    frame();  // the box appears and takes the keyboard
    const auto key = [](Uint32 type, SDL_Scancode code) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = code;
        SDL_PushEvent(&e);
    };
    const auto type = [](const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
        SDL_PushEvent(&e);
    };
    for (int i = 0; i < 10; ++i) {
        type(std::to_string(i).c_str());
        key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
        key(SDL_KEYUP, SDL_SCANCODE_RETURN);
    }
    type("x");
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_EQ(sent, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(text, "x") << "what was typed after the last Enter stays for the next question";

    // Escape pressed and released at once is still a Back.
    int backs = 0;
    key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    for (int i = 0; i < 4; ++i) {
        window->PumpEvents();
        gui->Frame({}, [&] { backs += gui->BackPressed(); });
    }
    EXPECT_EQ(backs, 1);
}

}  // namespace
}  // namespace tarvex
