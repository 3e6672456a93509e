#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "app/TarvexApp.h"
#include "device/CameraCapture.h"
#include "platform/DiagnosticLog.h"
#include "platform/Gui.h"
#include "platform/JpegEncoder.h"
#include "ui/Look.h"

namespace tarvex {
namespace {

// A camera that gives no frame this long after opening is not there.
constexpr double NoCameraAfter = 3.0;
constexpr std::string_view NoCameraText =
    "No camera found - connect one, or start the app with --camera and a device (/dev/video0) or an image file";

bool ButtonAtIf(Gui& gui, bool enabled, Rect rect, std::string_view text, const GuiStyle& style) {
    gui.SetEnabled(enabled);
    const bool pressed = gui.ButtonAt(rect, text, style);
    gui.SetEnabled(true);
    return pressed;
}

// At most one decimal, and none for a whole factor: 1.5 and 2.
std::string ZoomText(float zoom) {
    const long tenths = std::lround(zoom * 10);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text;
}

// The largest rectangle of the image's shape that fits the area, centred in it.
Rect Fitted(const Image& image, Rect area) {
    const float r = static_cast<float>(image.Width()) / static_cast<float>(std::max(1, image.Height()));
    float dw = area.width;
    float dh = area.width / r;
    if (dh > area.height) {
        dh = area.height;
        dw = area.height * r;
    }
    return {area.x + area.width / 2 - dw / 2, area.y + area.height / 2 - dh / 2, dw, dh};
}

// One axis of a badge's place: beside the ring on the side away from the
// image's middle, or on the other side where the image ends first; clamped
// into the image only when it is too small for either.
float BadgeStart(float centre, float half, float size, float lo, float hi) {
    const float after = centre + half;
    const float before = centre - half - size;
    const bool outwards = centre >= (lo + hi) / 2;
    float start = outwards ? after : before;
    if (start < lo || start + size > hi) start = outwards ? before : after;
    return std::clamp(start, lo, std::max(lo, hi - size));
}

// Diagonally off the ring's corner, so the number covers neither the marked
// point nor the ring, whose middle is what the answer points at.
Rect BadgeRect(Vec2 centre, float rs, Vec2 size, Rect image) {
    return {BadgeStart(centre.x, rs / 2, size.x, image.x, image.Right()),
            BadgeStart(centre.y, rs / 2, size.y, image.y, image.Bottom()), size.x, size.y};
}

}  // namespace

bool TarvexApp::CameraOpen() const { return cam && cam->IsOpen(); }

void TarvexApp::OpenCamera() {
    CloseKeyboard();
    EndDictation();
    showMarkup = false;
    if (!cam || !cam->Open()) {
        status = "Allow the camera, then tap Take image again";
        return;
    }
    cameraOpenedAt = Now();
    cameraMissingLogged = false;
}

void TarvexApp::Capture() {
    if (!cam) return;
    ImagePtr image = cam->Capture();
    if (!image) return;  // no frames yet: the screen stays as it is
    std::optional<Bytes> jpeg = platform.jpeg.Encode(*image, JpegQuality);
    if (!jpeg) {
        // Nothing is attached and the camera stays open, so the next press tries again.
        platform.log.Error("The captured image could not be encoded as JPEG");
        status = "The image could not be saved - tap Capture again";
        return;
    }
    photoBytes = std::make_shared<const Bytes>(std::move(*jpeg));
    // The older small image, if any, goes with its replacement.
    photoThumb = std::move(image);
    cam->Close();
    status = "Image ready - tap Talk or Send";
}

void TarvexApp::DrawCamera(Rect area) {
    Gui& gui = platform.gui;
    const float bh = 1.5f * look.rowH;
    const Rect box{area.x, area.y, area.width, area.height - bh - look.pad};
    if (cam->Ready()) {
        cam->DrawPreview(box);
    } else if (Now() - cameraOpenedAt < NoCameraAfter) {
        gui.LabelAt(box, L("Starting camera..."), look.label);
    } else {
        gui.LabelAt(box, L(NoCameraText), look.label);
        if (!std::exchange(cameraMissingLogged, true)) platform.log.Warning("Camera: no frame since it was opened");
    }
    DrawCameraButtons({area.x, area.y + area.height - bh, area.width, bh});
    if (cam->Ready() && cam->Zoom() > 1) DrawZoomLabel(area);
}

void TarvexApp::DrawCameraButtons(Rect row) {
    Gui& gui = platform.gui;
    const float bw = (row.width - 3 * look.pad) * 0.25f;
    auto slot = [&](int i) { return Rect{row.x + static_cast<float>(i) * (bw + look.pad), row.y, bw, row.height}; };
    if (ButtonAtIf(gui, cam->Ready(), slot(0), L("Capture"), look.button)) Capture();
    // Zoom in is judged after Zoom out has acted in the same event.
    if (ButtonAtIf(gui, cam->Zoom() > 1, slot(1), L("Zoom out"), look.button)) cam->ZoomOut();
    if (ButtonAtIf(gui, cam->Zoom() < 4, slot(2), L("Zoom in"), look.button)) cam->ZoomIn();
    if (gui.ButtonAt(slot(3), L("Cancel"), look.button) || gui.BackPressed()) cam->Close();
}

void TarvexApp::DrawZoomLabel(Rect area) {
    platform.gui.LabelAt({area.x + look.pad, area.y + look.pad, 3 * look.rowH, look.rowH},
                         L("Zoom ") + ZoomText(cam->Zoom()) + "x", look.markStyle);
}

void TarvexApp::DrawMarkup(Rect area) {
    Gui& gui = platform.gui;
    const float bh = 1.3f * look.rowH;
    const float th = 2.5f * look.rowH;
    const float ih = area.height - bh - th - 2 * look.pad;
    const Rect image = Fitted(*lastPhoto, {area.x, area.y, area.width, ih});
    gui.DrawTexture(image, *lastPhoto);
    gui.LabelAt({area.x, area.y + ih + look.pad, area.width, th}, MarkupText(image), look.label);
    const float bw = area.width / 2 - look.pad / 2;
    const float top = area.y + area.height - bh;
    if (gui.ButtonAt({area.x, top, bw, bh}, L("Talk"), look.button)) {
        showMarkup = false;
        if (!dictating) StartTalking();
    }
    if (gui.ButtonAt({area.x + bw + look.pad, top, bw, bh}, L("Back"), look.button) || gui.BackPressed())
        showMarkup = false;
}

// Draws the rings with their numbers over the image and returns the text
// under it: the numbered labels, then the answer that carried them.
std::string TarvexApp::MarkupText(Rect image) {
    if (!lastMarks || lastMarks->empty()) return L("No circles on this image yet.");
    Gui& gui = platform.gui;
    const float rs = std::max(0.9f * look.rowH, 0.09f * std::min(image.width, image.height));
    std::string list;
    int n = 0;
    for (const MarkDto& mark : *lastMarks) {
        const std::string number = std::to_string(++n);
        const float cx = image.x + image.width * (mark.x / 1000);
        const float cy = image.y + image.height * (mark.y / 1000);
        gui.DrawTexture({cx - rs / 2, cy - rs / 2, rs, rs}, *textures.ring);
        gui.LabelAt(BadgeRect({cx, cy}, rs, gui.CalcSize(number, look.markStyle), image), number, look.markStyle);
        if (!list.empty()) list += "    ";
        list += number + ": " + mark.label;
    }
    return list + "\n" + marksReply;
}

}  // namespace tarvex
