/*
 * Drives CameraCapture with a fake camera, fake permissions and a recording GUI, so that frames,
 * angles and refusals are set by hand. A test opens the capture, delivers frames through the
 * fake's state, and then reads the zoom, the captured image or the texture control that the
 * preview drew. The fake source outlives the capture and counts starts, stops and frame reads,
 * which lets tests check calls that leave no other trace.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/CameraCapture.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakePermissions.h"
#include "fakes/RecordingGui.h"

namespace tarvex {
namespace {

class CameraTest : public ::testing::Test {
protected:
    // Granted up front so that Open can succeed; the test of a missing permission takes it away
    // again.
    CameraTest() { permissions.Grant(CameraPermission); }

    FakeCameraState& Camera() { return *source.state; }
    // Draws one repaint and returns the first texture control, or null when no picture was drawn.
    // The pointer leads into the GUI's recording, so use it before the next call.
    const GuiControl* Preview(Rect box) {
        gui.BeginEvent(GuiEventType::Repaint);
        capture.DrawPreview(box);
        for (const GuiControl& c : gui.Controls())
            if (c.kind == GuiControlKind::Texture) return &c;
        return nullptr;
    }

    FakeCameraSource source;
    FakePermissions permissions;
    RecordingGui gui;
    // Declared last because it is built from the three members above; it is also destroyed first,
    // while they still exist.
    CameraCapture capture{source, permissions, gui};
};

TEST_F(CameraTest, OpenWithoutPermissionAsksAndMakesNoCamera) {
    permissions.granted.clear();
    EXPECT_FALSE(capture.Open());
    EXPECT_FALSE(capture.IsOpen());
    EXPECT_TRUE(source.made.empty());
    ASSERT_EQ(permissions.requests.size(), 1u);
    EXPECT_EQ(permissions.requests[0], std::vector<std::string>{std::string(CameraPermission)});
}

struct DeviceCase {
    const char* name;
    // The flag is true for a front camera, so the AllFront row has no back camera to prefer and
    // falls to its first device, f1.
    std::vector<CameraDevice> devices;
    std::string chosen;
};

class CameraChoice : public CameraTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(CameraChoice, FirstBackCameraElseFirstElseDefault) {
    source.devices = GetParam().devices;
    ASSERT_TRUE(capture.Open());
    ASSERT_EQ(source.made.size(), 1u);
    EXPECT_EQ(source.made[0].device, GetParam().chosen);
    EXPECT_EQ(source.made[0].width, 3840);
    EXPECT_EQ(source.made[0].height, 2160);
    EXPECT_EQ(source.made[0].fps, 30);
}

INSTANTIATE_TEST_SUITE_P(Table, CameraChoice,
                         ::testing::Values(DeviceCase{"BackAfterFront", {{"front", true}, {"back", false}}, "back"},
                                           DeviceCase{"AllFront", {{"f1", true}, {"f2", true}}, "f1"},
                                           DeviceCase{"BackWithoutName", {{"f1", true}, {"", false}}, "f1"},
                                           DeviceCase{"NoDevices", {}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraTest, EachOpenStartsTheSameCameraAtZoomOne) {
    ASSERT_TRUE(capture.Open());
    capture.ZoomIn();
    capture.ZoomIn();
    EXPECT_FLOAT_EQ(capture.Zoom(), 2.0f);
    capture.Close();
    EXPECT_FALSE(capture.IsOpen());
    ASSERT_TRUE(capture.Open());
    EXPECT_FLOAT_EQ(capture.Zoom(), 1.0f);
    // Close keeps the camera object and the next Open starts it again, hence one camera made but
    // two starts.
    EXPECT_EQ(source.made.size(), 1u);
    EXPECT_EQ(Camera().starts, 2);
    EXPECT_EQ(Camera().stops, 1);
}

TEST_F(CameraTest, CloseWhenNotPlayingOnlyClosesTheScreen) {
    ASSERT_TRUE(capture.Open());
    Camera().playing = false;
    capture.Close();
    EXPECT_FALSE(capture.IsOpen());
    EXPECT_EQ(Camera().stops, 0);
}

TEST_F(CameraTest, ACameraThePlatformCannotMakeLeavesTheScreenWaiting) {
    source.refuse = true;
    // Open reports success even though no camera could be made; the screen is open but never
    // becomes ready.
    ASSERT_TRUE(capture.Open());
    EXPECT_TRUE(capture.IsOpen());
    EXPECT_FALSE(capture.Ready());
    EXPECT_EQ(capture.Capture(), nullptr);
    source.refuse = false;
    capture.Close();
    ASSERT_TRUE(capture.Open());
    // The fake lists the refused request too. Nothing was kept from it, so the second Open asks
    // again.
    EXPECT_EQ(source.made.size(), 2u);
}

TEST_F(CameraTest, ZoomStopsAtBothEnds) {
    ASSERT_TRUE(capture.Open());
    capture.ZoomOut();
    EXPECT_FLOAT_EQ(capture.Zoom(), 1.0f);
    // The steps are 1, 1.5, 2, 3 and 4, so four calls reach the end and the other two change
    // nothing.
    for (int i = 0; i < 6; ++i) capture.ZoomIn();
    EXPECT_FLOAT_EQ(capture.Zoom(), 4.0f);
    EXPECT_EQ(capture.zoomIndex, 4);
    capture.ZoomOut();
    EXPECT_FLOAT_EQ(capture.Zoom(), 3.0f);
}

TEST_F(CameraTest, NothingBeforeFramesWiderThanSixteen) {
    ASSERT_TRUE(capture.Open());
    EXPECT_FALSE(capture.Ready());
    EXPECT_EQ(capture.Capture(), nullptr);
    // Width alone decides here: 16 x 16 is treated as no picture yet, while 17 x 16 below, of the
    // same height, is accepted.
    Camera().Deliver(16, 16);
    EXPECT_FALSE(capture.Ready());
    EXPECT_EQ(capture.Capture(), nullptr);
    EXPECT_EQ(Preview({0, 0, 100, 100}), nullptr);
    Camera().Deliver(17, 16);
    EXPECT_TRUE(capture.Ready());
    EXPECT_NE(capture.Capture(), nullptr);
}

TEST_F(CameraTest, CaptureIsTheUprightShrunkCropOfTheNewestFrame) {
    ASSERT_TRUE(capture.Open());
    Camera().angle = 90;
    Camera().Deliver(3840, 2160, {1, 2, 3, 255});
    ImagePtr image = capture.Capture();
    ASSERT_NE(image, nullptr);
    // Turned upright the frame is 2160 x 3840; bringing the long side down to 2560 scales both by
    // two thirds, which gives 1440 x 2560.
    EXPECT_EQ(image->Width(), 1440);
    EXPECT_EQ(image->Height(), 2560);
    EXPECT_EQ(image->Pixel(700, 1300), (Rgba8{1, 2, 3, 255}));

    Camera().angle = 0;
    Camera().Deliver(1920, 1080, [](int x, int y) {
        return Rgba8{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256), 0, 255};
    });
    capture.ZoomIn();
    image = capture.Capture();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 1280);
    EXPECT_EQ(image->Height(), 720);
    // At zoom 1.5 the crop is 1280 x 720 and starts at (1920 - 1280) / 2 = 320 and (1080 - 720) /
    // 2 = 180. It needs no shrinking, so the pixel arrives unchanged, with red 320 % 256 = 64.
    EXPECT_EQ(image->Pixel(0, 0), (Rgba8{320 % 256, 180, 0, 255}));
}

TEST_F(CameraTest, PreviewIsTurnedFittedAndZoomedByTextureCoordinates) {
    ASSERT_TRUE(capture.Open());
    Camera().angle = 90;
    Camera().Deliver(1920, 1080);
    capture.ZoomIn();
    capture.ZoomIn();
    // Upright the frame is 1080 x 1920 (aspect 0.5625): fitted to the box's
    // height, 562.5 x 1000, drawn before the turn as 1000 x 562.5.
    const GuiControl* p = Preview({100, 50, 1000, 1000});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rotation, 90.0f);
    EXPECT_EQ(p->pivot, (Vec2{600, 550}));
    // The turn is about the box's centre, 600, 550, so the unturned rectangle is centred there:
    // 550 - 562.5 / 2 = 268.75. Zoom 2 shows the middle half of the texture, from 0.25 on.
    EXPECT_EQ(p->rect, (Rect{100, 268.75f, 1000, 562.5f}));
    EXPECT_EQ(p->uv, (Rect{0.25f, 0.25f, 0.5f, 0.5f}));
    EXPECT_EQ(GuiDumpLine(*p), "<image 1920x1080>");

    Camera().angle = 0;
    // No new frame is delivered, so the preview must follow the angle at drawing time. A width of
    // 400 gives a height of 225, and (800 - 225) / 2 = 287.5 centres it.
    const GuiControl* flat = Preview({0, 0, 400, 800});
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->rotation, 0.0f);
    EXPECT_EQ(flat->rect, (Rect{0, 287.5f, 400, 225}));
}

TEST_F(CameraTest, PreviewCopiesEachFrameOnceIntoTheSameImage) {
    ASSERT_TRUE(capture.Open());
    Camera().Deliver(640, 480);
    const Image* first = Preview({0, 0, 100, 100})->image;
    Preview({0, 0, 100, 100});
    EXPECT_EQ(Camera().reads, 1);
    ASSERT_NE(capture.Capture(), nullptr);  // the frame already read serves the capture too
    EXPECT_EQ(Camera().reads, 1);
    Camera().Deliver(640, 480, {9, 9, 9, 255});
    // The new pixels go into the existing image, so its address stays the same while the read
    // count rises.
    EXPECT_EQ(Preview({0, 0, 100, 100})->image, first);
    EXPECT_EQ(Camera().reads, 2);
}

TEST_F(CameraTest, DestructionStopsTheCamera) {
    {
        // The inner scope runs the destructor before the checks. The fixture's own capture is
        // never opened here, so the one stop counted belongs to this object.
        CameraCapture other{source, permissions, gui};
        ASSERT_TRUE(other.Open());
    }
    EXPECT_EQ(Camera().stops, 1);
    EXPECT_FALSE(Camera().playing);
}

}  // namespace
}  // namespace tarvex
