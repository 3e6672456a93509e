/*
 * Drives the camera screen and the markup screen of the app against a fake GUI, camera, JPEG
 * encoder and web, and checks both the app's state and the controls drawn. A test brings the app
 * into a state through OpenWithFrames or ShowMarks, acts with Click, a key or a direct call, and
 * then reads the controls back by label or by image. What is read belongs to the last drawing, so
 * a change made straight on the app or the camera needs a Show before its effect can be seen.
 * Expected positions are worked out from the app's own Look and from Area, which lets the tests
 * hold at more than one screen size.
 */
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "device/CameraCapture.h"

namespace tarvex {
namespace {

// Notes which images die, through the hook a GUI adapter uses for its textures.
class DeathWatch final : public TextureOwner {
public:
    // The slot can be changed through a const Image. It keeps a pointer to this object, so the
    // watch has to live until the watched image is gone.
    void Watch(const Image& image) { image.TextureSlot().owner = this; }
    void ImageDestroyed(Image& image) override { gone.push_back(&image); }
    // Addresses of destroyed images: good for comparing, not for reading through.
    std::vector<const Image*> gone;
};

class ImageScreens : public ScreenTest {
protected:
    // A reference to the fake's own state, so that a test can change angle, size and frames while
    // the app has the camera open.
    FakeCameraState& Camera() { return *camera.state; }
    // The main screen's "Take image", then frames from the camera.
    void OpenWithFrames(int w = 1920, int h = 1080, int angle = 0) {
        // The angle is set before the frame is delivered and Show comes last, so the first picture
        // drawn already has both. A failed ASSERT leaves this helper only, and the calling test
        // goes on.
        StartMain();
        ASSERT_TRUE(Click("Take image"));
        Camera().angle = angle;
        Camera().Deliver(w, h);
        Show();
    }
    // Finds the nth texture control that shows this image, counting from 0, or null if there are
    // fewer. nth is counted down only for controls that match, because && stops before it for the
    // others. The pointer leads into the GUI's list, so read it before the next Show.
    const GuiControl* Picture(const Image* image, int nth = 0) const {
        for (const GuiControl& c : gui.Controls())
            if (c.kind == GuiControlKind::Texture && c.image == image && nth-- == 0) return &c;
        return nullptr;
    }
    // Rings are known by their shared texture, not by size. They come in drawing order, which the
    // tests rely on when they pair ring i with mark i.
    std::vector<const GuiControl*> Rings() const {
        std::vector<const GuiControl*> rings;
        for (const GuiControl& c : gui.Controls())
            if (c.kind == GuiControlKind::Texture && c.image == app->textures.ring.get()) rings.push_back(&c);
        return rings;
    }
    // Puts the markup screen up without a request, by setting what an answer would leave in the
    // app. The image is moved in and belongs to the app from then on, so tests reach it through
    // app->lastPhoto. It starts the main screen anew each time, which lets a test call it in a
    // loop.
    void ShowMarks(ImagePtr image, std::vector<MarkDto> marks, std::string reply = "Check the fuse.") {
        StartMain();
        app->lastPhoto = std::move(image);
        app->lastMarks = std::move(marks);
        app->marksReply = std::move(reply);
        app->showMarkup = true;
        Show();
    }
    static Vec2 Centre(const GuiControl& c) { return {c.rect.x + c.rect.width / 2, c.rect.y + c.rect.height / 2}; }
};

TEST_F(ImageScreens, WithoutCameraPermissionTheScreenStaysAndSaysWhy) {
    StartMain();
    // Taken away after the start, so that the refusal is met at the moment the button is tapped.
    permissions.granted.erase(std::string(CameraPermission));
    ASSERT_TRUE(Click("Take image"));
    EXPECT_FALSE(app->CameraOpen());
    EXPECT_EQ(app->status, "Allow the camera, then tap Take image again");
    ASSERT_FALSE(permissions.requests.empty());
    // Looks at the last request, as earlier ones may have been made for something else.
    EXPECT_EQ(permissions.requests.back(), std::vector<std::string>{std::string(CameraPermission)});
    Show();
    EXPECT_TRUE(gui.Shows("Take image"));
}

TEST_F(ImageScreens, OpeningTheCameraLeavesDictationTheKeyboardAndTheMarkup) {
    StartMain();
    app->lastPhoto = std::make_unique<Image>(4, 3);
    app->showMarkup = true;
    app->StartTalking();
    ASSERT_TRUE(app->dictating);
    // The focus may have been cleared before, so the test asks for a rise above this count and not
    // for a fixed number.
    const int clears = gui.KeyboardFocusClears();
    // Called directly because the markup screen, which is up at this point, has no "Take image"
    // button: it offers Talk and Back.
    app->OpenCamera();
    EXPECT_TRUE(app->CameraOpen());
    EXPECT_FALSE(app->dictating);
    EXPECT_FALSE(app->showMarkup);
    EXPECT_GT(gui.KeyboardFocusClears(), clears);
    EXPECT_EQ(app->status, "Listening...") << "a camera that opens changes no status";
}

TEST_F(ImageScreens, BeforeFramesTheBoxWaitsAndCaptureDoesNothing) {
    StartMain();
    ASSERT_TRUE(Click("Take image"));
    Show();
    const GuiControl& waiting = Control("Starting camera...");
    // The button row is one and a half rows high; the box gets the rest of the height, less one
    // gap.
    const float bh = 1.5f * app->look.rowH;
    EXPECT_EQ(waiting.rect, (Rect{Area().x, Area().y, Area().width, Area().height - bh - app->look.pad}));
    // Zooming is possible before a frame comes, so a zoom other than 1 is set here to show that
    // the label is held back for want of a picture.
    app->cam->ZoomIn();
    Show();
    EXPECT_FALSE(gui.Dump().find("Zoom 1.5x") != std::string::npos) << "no zoom label without frames";
    EXPECT_FALSE(Control("Capture").enabled);
    // The disabled button does not stand in the way of this call, so Capture has to refuse by
    // itself when there is no frame: nothing is encoded and the camera stays open.
    app->Capture();  // as said to the glasses
    EXPECT_TRUE(app->CameraOpen());
    EXPECT_FALSE(app->photoBytes);
    EXPECT_TRUE(jpeg.encoded.empty());
}

// Without a frame for three seconds the screen says the camera is missing and how to give one.
TEST_F(ImageScreens, NoFrameForThreeSecondsSaysThatNoCameraWasFound) {
    StartMain();
    ASSERT_TRUE(Click("Take image"));
    // The wait is measured from the app's own opening time. At 2.9 s the screen still waits; at
    // exactly 3.0 s the message is due, so the limit itself counts as passed.
    const double openedAt = app->cameraOpenedAt;
    FrameAt(openedAt + 2.9);
    Show();
    EXPECT_TRUE(gui.Shows("Starting camera..."));
    FrameAt(openedAt + 3.0);
    // Drawn twice on purpose: the log line must appear once, however often the screen is drawn.
    Show();
    Show();
    EXPECT_FALSE(gui.Shows("Starting camera..."));
    EXPECT_NE(gui.Dump().find("No camera found"), std::string::npos) << gui.Dump();
    EXPECT_NE(gui.Dump().find("--camera"), std::string::npos);
    EXPECT_FALSE(Control("Capture").enabled);
    EXPECT_FALSE(Control("Zoom in").enabled) << "nothing to zoom without a camera";
    EXPECT_FALSE(Control("Zoom out").enabled);
    EXPECT_EQ(std::count(diag.lines.begin(), diag.lines.end(), "W Camera: no frame since it was opened"), 1)
        << "said to the log once";
    // A late frame brings the buttons back without the camera being opened again.
    Camera().Deliver(640, 480);
    Show();
    EXPECT_TRUE(Control("Capture").enabled) << "a frame arrived";
}

// An unplugged camera reports no size any more; the screen waits again.
TEST_F(ImageScreens, ACameraThatGoesAwayLeavesTheScreenWaiting) {
    OpenWithFrames();
    ASSERT_FALSE(gui.Shows("Starting camera..."));
    // Size and pixels go, but nobody closes the camera: the app should keep it open and wait, not
    // fall back to the main screen.
    Camera().width = 0;
    Camera().height = 0;
    Camera().pixels.clear();
    Show();
    EXPECT_TRUE(gui.Shows("Starting camera..."));
    EXPECT_FALSE(Control("Capture").enabled);
    EXPECT_TRUE(app->CameraOpen());
    EXPECT_FALSE(app->photoBytes);
}

// What the button row and the label should be after a number of Zoom in presses. In the button
// texts, dashes inside the brackets mean disabled.
struct ZoomCase {
    int steps;  // Zoom in presses after opening
    std::vector<std::string> buttons;
    std::string label;  // empty: none drawn
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.steps << " steps"; }

class ZoomRow : public ImageScreens, public ::testing::WithParamInterface<ZoomCase> {};

// The steps run 1, 1.5, 2, 3, 4. Zoom out is disabled at the first and Zoom in at the last, and at
// zoom 1 no label is drawn.
TEST_P(ZoomRow, ButtonsAndLabelFollowTheZoom) {
    OpenWithFrames();
    for (int i = 0; i < GetParam().steps; ++i) ASSERT_TRUE(Click("Zoom in"));
    EXPECT_EQ(Buttons(), GetParam().buttons);
    const std::string dump = gui.Dump();
    // All four texts are tried each time, so a stale label beside the right one fails. With an
    // empty label none of them matches, and all four have to be missing.
    for (const char* text : {"Zoom 1.5x", "Zoom 2x", "Zoom 3x", "Zoom 4x"})
        EXPECT_EQ(dump.find(text) != std::string::npos, GetParam().label == text) << text;
    if (!GetParam().label.empty()) {
        const GuiControl& label = Control(GetParam().label);
        const Look& look = app->look;
        // One gap in from the top left corner of the area, three rows wide and one high.
        EXPECT_EQ(label.rect, (Rect{Area().x + look.pad, Area().y + look.pad, 3 * look.rowH, look.rowH}));
        EXPECT_EQ(label.style, look.markStyle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ZoomRow,
    ::testing::Values(ZoomCase{0, {"[Capture]", "[-Zoom out-]", "[Zoom in]", "[Cancel]"}, ""},
                      ZoomCase{1, {"[Capture]", "[Zoom out]", "[Zoom in]", "[Cancel]"}, "Zoom 1.5x"},
                      ZoomCase{2, {"[Capture]", "[Zoom out]", "[Zoom in]", "[Cancel]"}, "Zoom 2x"},
                      ZoomCase{3, {"[Capture]", "[Zoom out]", "[Zoom in]", "[Cancel]"}, "Zoom 3x"},
                      ZoomCase{4, {"[Capture]", "[Zoom out]", "[-Zoom in-]", "[Cancel]"}, "Zoom 4x"}),
    [](const auto& info) { return "In" + std::to_string(info.param.steps); });

TEST_F(ImageScreens, TheFourButtonsShareTheBottomRow) {
    OpenWithFrames();
    const Look& look = app->look;
    const Rect area = Area();
    const float bh = 1.5f * look.rowH;
    // Four buttons have three gaps between them. With a width of 1000 and a gap of 10 each is
    // (1000 - 30) / 4 = 242.5 wide, and the last starts at 3 * 252.5 = 757.5 and ends exactly at
    // 1000.
    const float bw = (area.width - 3 * look.pad) * 0.25f;
    const char* labels[] = {"Capture", "Zoom out", "Zoom in", "Cancel"};
    for (int i = 0; i < 4; ++i) {
        const GuiControl& b = Control(labels[i]);
        EXPECT_EQ(b.rect, (Rect{area.x + i * (bw + look.pad), area.y + area.height - bh, bw, bh})) << labels[i];
        EXPECT_EQ(b.style, look.button);
    }
}

TEST_F(ImageScreens, ZoomInIsJudgedAfterZoomOutActedInTheSameEvent) {
    OpenWithFrames();
    // Four steps reach 4x, the limit, where Zoom in is disabled.
    for (int i = 0; i < 4; ++i) app->cam->ZoomIn();
    // The press is taken in by the one repaint event below, which also draws Zoom in. The zoom
    // falls from 4 to 3 during that event, so Zoom in is drawn enabled only if its state is worked
    // out after Zoom out has acted.
    gui.Press("Zoom out");
    gui.BeginEvent(GuiEventType::Repaint);
    app->OnGuiEvent();
    EXPECT_FLOAT_EQ(app->cam->Zoom(), 3.0f);
    EXPECT_TRUE(Control("Zoom in").enabled);
}

TEST_F(ImageScreens, EveryOpeningStartsAtZoomOne) {
    OpenWithFrames();
    // Two presses leave the zoom at 2x before Cancel, a value that the next opening must not take
    // over.
    ASSERT_TRUE(Click("Zoom in"));
    ASSERT_TRUE(Click("Zoom in"));
    ASSERT_TRUE(Click("Cancel"));
    EXPECT_FALSE(app->CameraOpen());
    ASSERT_TRUE(Click("Take image"));
    EXPECT_FALSE(Control("Zoom out").enabled);
    EXPECT_FLOAT_EQ(app->cam->Zoom(), 1.0f);
}

TEST_F(ImageScreens, PreviewFillsTheBoxUpright) {
    // The frame is wide but turned by 90 degrees, so what was its width runs down the screen.
    OpenWithFrames(1920, 1080, 90);
    const GuiControl* preview = nullptr;
    // Searches by the raw width of 1920: the preview draws the frame unturned and leaves the
    // turning to the control's rotation.
    for (const GuiControl& c : gui.Controls())
        if (c.kind == GuiControlKind::Texture && c.image && c.image->Width() == 1920) preview = &c;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->rotation, 90.0f);
    // Same height as the waiting box. If it were 800, the rectangle before the turn would be 800
    // wide and, at the frame's proportions, 450 high, which stands upright as 450 by 800.
    const float boxH = Area().height - 1.5f * app->look.rowH - app->look.pad;
    // Upright it is portrait: as high as the box; before the turn its width is that height.
    EXPECT_FLOAT_EQ(preview->rect.width, boxH);
    EXPECT_NE(gui.Dump().find("<image 1920x1080>"), std::string::npos);
}

TEST_F(ImageScreens, CaptureAttachesTheEncodedImageAndReturnsToTheMainScreen) {
    OpenWithFrames(1920, 1080, 90);
    ASSERT_TRUE(Click("Capture"));
    EXPECT_FALSE(app->CameraOpen());
    EXPECT_FALSE(Camera().playing);
    // One encoding for one tap; a second would mean a second image made and thrown away.
    ASSERT_EQ(jpeg.encoded.size(), 1u);
    EXPECT_EQ(jpeg.qualities[0], 82);
    EXPECT_EQ(jpeg.encoded[0], app->photoThumb.get()) << "the small image is the one encoded";
    ASSERT_TRUE(app->photoBytes);
    const std::string bytes(app->photoBytes->begin(), app->photoBytes->end());
    // The fake encoder writes the size it was given. A 1920x1080 frame at 90 degrees comes out as
    // 1080x1920, so the capture turns the pixels themselves, where the preview only turns the
    // drawing.
    EXPECT_EQ(bytes, "jpeg 1080x1920 q82");
    EXPECT_EQ(app->status, "Image ready - tap Talk or Send");
    Show();
    EXPECT_TRUE(gui.Shows("Retake image"));
    const GuiControl* thumb = nullptr;
    for (const GuiControl& c : gui.Controls())
        if (c.kind == GuiControlKind::ImageBox) thumb = &c;
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->image, app->photoThumb.get());
}

TEST_F(ImageScreens, CapturingAgainReplacesTheBytesAndDestroysTheOlderSmallImage) {
    OpenWithFrames(640, 480);
    ASSERT_TRUE(Click("Capture"));
    DeathWatch watch;
    const Image* older = app->photoThumb.get();
    // Hooked up before the retake, while the older image is still the one attached.
    watch.Watch(*older);
    const SharedBytes olderBytes = app->photoBytes;
    ASSERT_TRUE(Click("Retake image"));
    // Another size than the first frame, so the width checked at the end, 800 and not 640, shows
    // which image is attached.
    Camera().Deliver(800, 600);
    Show();
    ASSERT_TRUE(Click("Capture"));
    // A list of exactly one entry: the older image was destroyed, and only once.
    EXPECT_EQ(watch.gone, std::vector<const Image*>{older});
    EXPECT_NE(app->photoBytes, olderBytes);
    EXPECT_EQ(app->photoThumb->Width(), 800);
}

// Four buttons share a portrait row: each label keeps clear of its edges.
TEST_F(ImageScreens, ButtonLabelsFitTheirButtonsOnANarrowScreen) {
    // Set before the screens are drawn, so that the look and the button widths follow from the
    // narrow screen.
    gui.SetScreenSize(1080, 2400);
    OpenWithFrames();
    ASSERT_TRUE(Click("Zoom in"));
    Show();
    ASSERT_TRUE(app->CameraOpen());
    // Two conditions that pull against each other: the text plus one gap has to fit the button,
    // and the font may not be shrunk to half the base size or less to get there.
    const auto fits = [&](const std::string& label) {
        const GuiControl& b = Control(label);
        EXPECT_LE(gui.CalcSize(label, b.style).x + app->look.pad, b.rect.width + 0.01f) << label;
        EXPECT_GT(b.style.fontSize, app->look.base / 2) << label << " stays readable";
    };
    for (const char* label : {"Capture", "Zoom out", "Zoom in", "Cancel"}) fits(label);
    ASSERT_TRUE(Click("Capture"));
    app->message = "pump trips";
    Show();
    // The row after a capture holds "Retake image", the longest of the eight labels tried here.
    for (const char* label : {"Talk", "Clear", "Retake image", "Send"}) fits(label);
}

TEST_F(ImageScreens, EscapeIsCancelOnTheCameraAndBackOnTheMarkup) {
    OpenWithFrames();
    gui.PressEscape();
    Show();
    EXPECT_FALSE(app->CameraOpen());
    ShowMarks(std::make_unique<Image>(800, 600), {{1, 2, "x"}});
    gui.PressEscape();
    Show();
    EXPECT_FALSE(app->showMarkup);
}

TEST_F(ImageScreens, AFailedEncodingAttachesNothingAndKeepsTheCameraOpen) {
    OpenWithFrames();
    // Image and bytes belong together. A small image kept after a failed encoding would show as
    // attached with nothing behind it to send.
    jpeg.fail = true;
    ASSERT_TRUE(Click("Capture"));
    EXPECT_TRUE(app->CameraOpen());
    EXPECT_FALSE(app->photoBytes);
    EXPECT_FALSE(app->photoThumb);
    EXPECT_EQ(app->status, "The image could not be saved - tap Capture again");
}

// ---- the markup screen

TEST_F(ImageScreens, ThreeMarksAreNumberedRingsAndOneListLine) {
    // Marks are given in thousandths of the image, whatever its size: {100, 200} on 800x600 is the
    // point 80, 120. The labels share one line, four spaces apart, and the answer follows on the
    // next.
    ShowMarks(std::make_unique<Image>(800, 600), {{100, 200, "K1"}, {500, 500, "fuse F3"}, {900, 100, "terminal X2"}});
    EXPECT_EQ(Rings().size(), 3u);
    EXPECT_TRUE(gui.Shows("1: K1    2: fuse F3    3: terminal X2\nCheck the fuse."));
    for (const char* n : {"1", "2", "3"}) {
        const GuiControl& number = Control(n);
        EXPECT_EQ(number.style, app->look.markStyle);
        EXPECT_TRUE(number.absolute);
    }
    const std::string dump = gui.Dump();
    // The numbers go on after the rings, so no ring covers a number.
    EXPECT_NE(dump.find("<image 128x128>\n<image 128x128>\n<image 128x128>\n1\n2\n3\n"), std::string::npos) << dump;
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"[Talk]", "[Back]"}));
}

TEST_F(ImageScreens, CornerMarksSitOnTheImageCorners) {
    // 0 and 1000 are the ends of the scale and have to land exactly on the image's edges. Each
    // ring is centred on its corner, so part of it hangs over the edge.
    ShowMarks(std::make_unique<Image>(800, 600), {{0, 0, "top left"}, {1000, 1000, "bottom right"}});
    const GuiControl* image = Picture(app->lastPhoto.get());
    ASSERT_NE(image, nullptr);
    const auto rings = Rings();
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(Centre(*rings[0]), (Vec2{image->rect.x, image->rect.y}));
    EXPECT_EQ(Centre(*rings[1]), (Vec2{image->rect.Right(), image->rect.Bottom()}));
    // No room beyond the corner: the numbers turn inwards, off the ring's corner.
    const GuiControl& one = Control("1");
    EXPECT_FLOAT_EQ(one.rect.x, rings[0]->rect.Right());
    EXPECT_FLOAT_EQ(one.rect.y, rings[0]->rect.Bottom());
    const GuiControl& two = Control("2");
    EXPECT_FLOAT_EQ(two.rect.Right(), rings[1]->rect.x);
    EXPECT_FLOAT_EQ(two.rect.Bottom(), rings[1]->rect.y);
}

// Edges that touch do not overlap, whatever the rounding of their sums.
bool Overlap(Rect a, Rect b) {
    // Two rectangles overlap only if they share more than this in both directions. An edge at
    // 10.000001 against one at 10 still counts as touching.
    constexpr float Slack = 0.01f;
    return a.x + Slack < b.Right() && b.x + Slack < a.Right() && a.y + Slack < b.Bottom() && b.y + Slack < a.Bottom();
}

// A number never covers its ring or the point in it, stays in the image, and
// stands on the side away from the image's middle wherever there is room.
TEST_F(ImageScreens, NumbersSitOutsideTheirRingsAwayFromTheMiddle) {
    struct Case {
        float x, y;
        bool right, below;  // the side the number takes
    };
    // A mark at 500 or more takes the right or lower side, one below 500 the left or upper side,
    // so {499, 501} goes left and below. Where that side has no room the number changes over in
    // that direction alone: {980, 20} would go right and above but ends left and below, {20, 980}
    // ends right and above, and {1000, 500} moves left while staying below.
    for (const Case& c : {Case{500, 500, true, true}, Case{300, 250, false, false}, Case{720, 640, true, true},
                          Case{980, 20, false, true}, Case{20, 980, true, false}, Case{1000, 500, false, true},
                          Case{499, 501, false, true}, Case{150, 850, false, true}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        ShowMarks(std::make_unique<Image>(800, 600), {{c.x, c.y, "m"}});
        const GuiControl* image = Picture(app->lastPhoto.get());
        ASSERT_NE(image, nullptr);
        const auto rings = Rings();
        ASSERT_EQ(rings.size(), 1u);
        const Rect badge = Control("1").rect;
        const Rect ring = rings[0]->rect;
        EXPECT_FALSE(Overlap(badge, ring));
        EXPECT_FALSE(badge.Contains(Centre(*rings[0])));
        EXPECT_GE(badge.x, image->rect.x);
        EXPECT_GE(badge.y, image->rect.y);
        EXPECT_LE(badge.Right(), image->rect.Right() + 0.01f);
        EXPECT_LE(badge.Bottom(), image->rect.Bottom() + 0.01f);
        // Comparing the left and top edges is enough to tell the side, as the two rectangles were
        // just shown not to overlap.
        EXPECT_EQ(badge.x > ring.x, c.right);
        EXPECT_EQ(badge.y > ring.y, c.below);
    }
}

// Marks close together: each number finds a corner that covers no ring and no
// other number, as on a crowded panel.
TEST_F(ImageScreens, NumbersOfNearbyMarksCoverNoRingAndNoOtherNumber) {
    // Marks 2 and 6 are the hard pair: 29 by 21 thousandths apart, and both right of and above the
    // middle. By the rule for a single mark both numbers would go to the upper right, so one has
    // to give way.
    ShowMarks(std::make_unique<Image>(1600, 1200), {{287, 250, "drive fault"},
                                                    {731, 321, "breaker setting"},
                                                    {781, 750, "E-stop"},
                                                    {925, 100, "main switch"},
                                                    {94, 725, "relays"},
                                                    {760, 300, "next to 2"}});
    const auto rings = Rings();
    ASSERT_EQ(rings.size(), 6u);
    std::vector<Rect> badges;
    for (int n = 1; n <= 6; ++n) badges.push_back(Control(std::to_string(n)).rect);
    for (std::size_t i = 0; i < badges.size(); ++i) {
        SCOPED_TRACE("number " + std::to_string(i + 1));
        for (const GuiControl* ring : rings) EXPECT_FALSE(Overlap(badges[i], ring->rect));
        // Runs over the earlier numbers only, so each pair is compared once.
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(badges[i], badges[j])) << "and " << j + 1;
    }
}

TEST_F(ImageScreens, APortraitImageFillsTheHeightCentredAndRingsKeepTheirFloor) {
    // Far smaller than the screen, so the image has to be enlarged, and its shape of 1 to 2 makes
    // the height the limit.
    ShowMarks(std::make_unique<Image>(30, 60), {{500, 500, "relay"}});
    const Look& look = app->look;
    const Rect area = Area();
    // The image gets the height left after 1.3 rows, 2.5 rows and two gaps. With an area 800 high,
    // rows of 40 and gaps of 10 that is 800 - 52 - 100 - 20 = 628, and the width is half of it,
    // 314.
    const float ih = area.height - 1.3f * look.rowH - 2.5f * look.rowH - 2 * look.pad;
    const GuiControl* image = Picture(app->lastPhoto.get());
    ASSERT_NE(image, nullptr);
    EXPECT_FLOAT_EQ(image->rect.height, ih);
    EXPECT_FLOAT_EQ(image->rect.width, ih / 2);
    EXPECT_NEAR(image->rect.y, area.y, 0.01);
    EXPECT_NEAR(image->rect.x + image->rect.width / 2, area.x + area.width / 2, 0.01);
    const auto rings = Rings();
    ASSERT_EQ(rings.size(), 1u);
    // The smallest ring is 0.9 of a row wide, 36 for a row of 40, however small the photo is.
    EXPECT_FLOAT_EQ(rings[0]->rect.width, 0.9f * look.rowH);
    const GuiControl& text = Control("1: relay\nCheck the fuse.");
    EXPECT_NEAR(text.rect.x, area.x, 0.01);
    EXPECT_NEAR(text.rect.y, area.y + ih + look.pad, 0.01);
}

// A wide photo on a tall screen leaves room under it: the answer starts right
// under the image, and one longer than the room scrolls there instead of
// running on under the buttons.
TEST_F(ImageScreens, UnderAWideImageALongAnswerStartsBelowItAndScrolls) {
    gui.SetScreenSize(412, 915);
    std::string reply;
    for (int i = 1; i <= 30; ++i) reply += std::to_string(i) + ". Check the next terminal of the relay. ";
    // Twice as wide as high, so on this screen the width is the limit and much of the height stays
    // free below the image.
    ShowMarks(std::make_unique<Image>(800, 400), {{500, 500, "relay"}}, reply);
    const GuiControl* image = Picture(app->lastPhoto.get());
    ASSERT_NE(image, nullptr);
    EXPECT_NEAR(image->rect.y, Area().y, 0.01);
    const std::string label = "1: relay\n" + reply;
    // Kept as a number and not as a control, since the label is looked up again after the screen
    // has been drawn anew.
    const float top = Control(label).rect.y;
    EXPECT_NEAR(top, image->rect.Bottom() + app->look.pad, 0.01);
    // Without this the scrolling below would prove nothing: the text has to reach past the top of
    // the buttons first.
    EXPECT_GT(Control(label).rect.Bottom(), Control("Talk").rect.y) << "the answer is longer than the room";
    gui.MoveScrollBar(200);
    Show();
    Show();
    EXPECT_GT(app->markupScroll.y, 0) << "so it scrolls";
    // Scrolling down moves the text up, so its top is now above where it started.
    EXPECT_LT(Control(label).rect.y, top);
}

// On a glasses' screen the rings of a nameplate's ratings would pile up:
// they are spread apart, each moved one with a line to its point, and no
// number covers a point marked; the text scrolls beside the image.
TEST_F(ImageScreens, CrowdedRingsSpreadWithLinesToTheirPointsOnASmallScreen) {
    gui.SetScreenSize(640, 360);
    // Four of the five points lie between 250 and 300 across and 400 and 600 down, too close for
    // rings of a readable size on a screen 360 high.
    const std::vector<MarkDto> marks = {{300, 400, "KM132M-4"},
                                        {250, 480, "400 V"},
                                        {600, 480, "7.5 kW"},
                                        {280, 540, "15.2 A"},
                                        {300, 600, "1455 rpm"}};
    ShowMarks(std::make_unique<Image>(500, 800), marks);
    const GuiControl* image = Picture(app->lastPhoto.get());
    ASSERT_NE(image, nullptr);
    const auto rings = Rings();
    ASSERT_EQ(rings.size(), marks.size());
    // Where the marks really are on the screen. If the image were drawn 200 by 320 at 0, 0, the
    // mark {300, 400} would be at 60, 128.
    std::vector<Vec2> points;
    for (const MarkDto& m : marks)
        points.push_back(
            {image->rect.x + image->rect.width * m.x / 1000, image->rect.y + image->rect.height * m.y / 1000});
    std::size_t moved = 0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        SCOPED_TRACE("ring " + std::to_string(i + 1));
        const Rect ring = rings[i]->rect;
        EXPECT_GE(ring.x, image->rect.x - 0.01f);
        EXPECT_LE(ring.Right(), image->rect.Right() + 0.01f);
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(ring, rings[j]->rect)) << "and ring " << j + 1;
        // A ring counts as moved once its own point lies outside it; a small shift that still
        // covers the point needs no line.
        if (!ring.Contains(points[i])) ++moved;
        const Rect badge = Control(std::to_string(i + 1)).rect;
        // Each number is tested against all the points, not just its own, because a number over a
        // neighbour's point would hide it.
        for (const Vec2& p : points) EXPECT_FALSE(badge.Contains(p)) << "a number over a marked point";
    }
    // Keeps the comparison below from passing as 0 equal to 0.
    EXPECT_GT(moved, 0u) << "the marks are close enough that some ring must move";
    std::size_t leaders = 0;
    for (const GuiControl& c : gui.Controls())
        if (c.kind == GuiControlKind::Texture && c.image == app->textures.leader.get() && c.rect.width != c.rect.height)
            ++leaders;  // the dot on each point is square
    EXPECT_EQ(leaders, moved) << "one line for each ring moved aside";
    const GuiControl& text =
        Control("1: KM132M-4    2: 400 V    3: 7.5 kW    4: 15.2 A    5: 1455 rpm\nCheck the fuse.");
    EXPECT_GE(text.rect.x, image->rect.Right()) << "beside the image, not under it";
    // The buttons still have to end within the screen's height of 360.
    EXPECT_LE(Control("Back").rect.Bottom(), 360.0f);
}

TEST_F(ImageScreens, WithoutMarksTheTextSaysSo) {
    ShowMarks(std::make_unique<Image>(800, 600), {});
    EXPECT_TRUE(gui.Shows("No circles on this image yet."));
    EXPECT_TRUE(Rings().empty());
}

TEST_F(ImageScreens, TalkLeavesTheMarkupAndStartsTalkingUnlessAlreadyDictating) {
    ShowMarks(std::make_unique<Image>(800, 600), {{1, 2, "x"}});
    ASSERT_TRUE(Click("Talk"));
    EXPECT_FALSE(app->showMarkup);
    EXPECT_TRUE(app->dictating);
    // Starting to talk would write its own status, "Listening...", over this one, so the text
    // serves as a tell-tale for a second start.
    app->status = "heard so far";
    // The flag is enough to bring the markup back, since the photo and its marks are still in the
    // app.
    app->showMarkup = true;
    ASSERT_TRUE(Click("Talk"));
    EXPECT_FALSE(app->showMarkup);
    EXPECT_EQ(app->status, "heard so far") << "dictation already runs, so talking does not start again";
    app->showMarkup = true;
    ASSERT_TRUE(Click("Back"));
    EXPECT_FALSE(app->showMarkup);
    EXPECT_TRUE(gui.Shows("Last image"));
}

// The whole road inside the app: take the image, send it, get marks back.
TEST_F(ImageScreens, ACapturedImageGoesOutAndComesBackWithRings) {
    OpenWithFrames(1920, 1080, 90);
    ASSERT_TRUE(Click("Capture"));
    app->message = "which fuse?";
    ASSERT_TRUE(Click("Send"));
    auto asks = To("/api/ask");
    ASSERT_EQ(asks.size(), 1u);
    // Stays null if the form has no such field, and the ASSERT below then stops the test before it
    // is read.
    const FormField* photo = nullptr;
    for (const FormField& f : asks[0]->request.form)
        if (f.name == "photo") photo = &f;
    ASSERT_NE(photo, nullptr);
    // The very text the fake encoder produced, so the bytes reach the form unchanged.
    EXPECT_EQ(photo->value, "jpeg 1080x1920 q82");
    EXPECT_EQ(photo->contentType, "image/jpeg");
    Answer(*asks[0], 200, R"({"reply":"This one.","marks":[{"x":250,"y":750,"label":"F3"}]})");
    EXPECT_TRUE(app->showMarkup);
    // Once the answer is in, the bytes are gone and will not go out again with the next question,
    // while the picture lives on as lastPhoto.
    EXPECT_FALSE(app->photoBytes);
    Show();
    EXPECT_EQ(Rings().size(), 1u);
    EXPECT_TRUE(gui.Shows("1: F3\nThis one."));
    ASSERT_NE(Picture(app->lastPhoto.get()), nullptr);
    // The upright image, 1080 wide, and not the raw frame of 1920: the marks refer to the picture
    // that was sent, so the rings have to be drawn on that one.
    EXPECT_EQ(app->lastPhoto->Width(), 1080);
}

}  // namespace
}  // namespace tarvex
