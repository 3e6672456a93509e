#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/TarvexApp.h"
#include "device/CameraCapture.h"
#include "platform/DiagnosticLog.h"
#include "platform/Gui.h"
#include "platform/JpegEncoder.h"
#include "ui/Controls.h"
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

float OverlapArea(Rect a, Rect b) {
    const float w = std::min(a.Right(), b.Right()) - std::max(a.x, b.x);
    const float h = std::min(a.Bottom(), b.Bottom()) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool Inside(Rect r, Rect in) {
    return r.x >= in.x && r.y >= in.y && r.Right() <= in.Right() && r.Bottom() <= in.Bottom();
}

// Just outside the ring's square, so the number covers neither the marked
// point nor the ring around it. The corner away from the image's middle comes
// first, then the other corners, then the middles of the sides; the first
// inside the image that covers no ring and no number placed before wins, else
// the one inside that covers least, else the first pushed into the image.
Rect BadgeRect(Rect ring, Vec2 size, Rect image, const std::vector<Rect>& rings, const std::vector<Rect>& badges,
               const std::vector<Rect>& values) {
    const float cx = ring.x + ring.width / 2;
    const float cy = ring.y + ring.height / 2;
    const bool right = cx >= image.x + image.width / 2;
    const bool below = cy >= image.y + image.height / 2;
    const float left = ring.x - size.x;
    const float above = ring.y - size.y;
    const auto corner = [&](bool r, bool b) {
        return Rect{r ? ring.Right() : left, b ? ring.Bottom() : above, size.x, size.y};
    };
    const Rect candidates[] = {corner(right, below),
                               corner(right, !below),
                               corner(!right, below),
                               corner(!right, !below),
                               {right ? ring.Right() : left, cy - size.y / 2, size.x, size.y},
                               {cx - size.x / 2, below ? ring.Bottom() : above, size.x, size.y},
                               {right ? left : ring.Right(), cy - size.y / 2, size.x, size.y},
                               {cx - size.x / 2, below ? above : ring.Bottom(), size.x, size.y}};
    const auto covered = [&](Rect r) {
        float area = 0;
        for (const Rect& other : rings) area += OverlapArea(r, other);
        for (const Rect& other : badges) area += OverlapArea(r, other);
        for (const Rect& other : values) area += OverlapArea(r, other);
        return area;
    };
    const Rect* best = nullptr;
    float least = 0;
    for (const Rect& c : candidates) {
        if (!Inside(c, image)) continue;
        const float area = covered(c);
        if (area == 0) return c;
        if (!best || area < least) {
            best = &c;
            least = area;
        }
    }
    if (best) return *best;
    Rect pushed = candidates[0];
    pushed.x = std::clamp(pushed.x, image.x, std::max(image.x, image.Right() - size.x));
    pushed.y = std::clamp(pushed.y, image.y, std::max(image.y, image.Bottom() - size.y));
    return pushed;
}

Rect SquareAt(Vec2 centre, float side) { return {centre.x - side / 2, centre.y - side / 2, side, side}; }

Vec2 CentreOf(Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// Where each ring goes: around its point, unless that would overlap a ring
// placed before or cross another marked point; then at the nearest place
// around the point, inside the image, that does neither (nearest first, in
// twelve directions). A ring with no such place stays around its point.
std::vector<Rect> SpreadRings(const std::vector<Vec2>& points, float side, Rect image) {
    std::vector<Rect> placed;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto clear = [&](Rect r) {
            for (const Rect& other : placed)
                if (OverlapArea(r, other) > 0) return false;
            for (std::size_t j = 0; j < points.size(); ++j)
                if (j != i && r.Contains(points[j])) return false;
            return true;
        };
        Rect chosen = SquareAt(points[i], side);
        if (!clear(chosen)) {
            bool found = false;
            for (float distance = 1.2f * side; !found && distance <= 4.0f * side; distance += 0.4f * side) {
                for (int k = 0; k < 12 && !found; ++k) {
                    const float angle = static_cast<float>(k) * std::numbers::pi_v<float> / 6;
                    const Rect r = SquareAt(
                        {points[i].x + distance * std::cos(angle), points[i].y + distance * std::sin(angle)}, side);
                    if (!Inside(r, image) || !clear(r)) continue;
                    chosen = r;
                    found = true;
                }
            }
        }
        placed.push_back(chosen);
    }
    return placed;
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
    const GuiStyle button =
        FittingStyle(gui, look.button, {L("Capture"), L("Zoom out"), L("Zoom in"), L("Cancel")}, bw, look.pad);
    if (ButtonAtIf(gui, cam->Ready(), slot(0), L("Capture"), button)) Capture();
    // Zoom in is judged after Zoom out has acted in the same event.
    // Without frames there is nothing to zoom.
    const bool ready = cam->Ready();
    if (ButtonAtIf(gui, ready && cam->Zoom() > 1, slot(1), L("Zoom out"), button)) cam->ZoomOut();
    if (ButtonAtIf(gui, ready && cam->Zoom() < 4, slot(2), L("Zoom in"), button)) cam->ZoomIn();
    if (gui.ButtonAt(slot(3), L("Cancel"), button) || gui.BackPressed()) cam->Close();
}

void TarvexApp::DrawZoomLabel(Rect area) {
    platform.gui.LabelAt({area.x + look.pad, area.y + look.pad, 3 * look.rowH, look.rowH},
                         L("Zoom ") + ZoomText(cam->Zoom()) + "x", look.markStyle);
}

void TarvexApp::DrawMarkup(Rect area) {
    Gui& gui = platform.gui;
    const float bh = 1.3f * look.rowH;
    if (ShortScreen(area)) {
        DrawCompactMarkup(area, bh);
    } else {
        // The text gets at least this much and whatever height the image
        // leaves; a longer answer scrolls there, never under the buttons.
        const float th = 2.5f * look.rowH;
        const float ih = area.height - bh - th - 2 * look.pad;
        Rect image = Fitted(*lastPhoto, {area.x, area.y, area.width, ih});
        image.y = area.y;
        gui.DrawTexture(image, *lastPhoto);
        const std::string text = MarkupText(image);
        const float top = image.Bottom() + look.pad;
        gui.BeginArea({area.x, top, area.width, area.Bottom() - bh - look.pad - top});
        markupScroll = gui.BeginScrollView(markupScroll, {.expandHeight = true});
        gui.Label(text, look.label);
        gui.EndScrollView();
        gui.EndArea();
    }
    // An answer with marks opens this screen while it is read aloud.
    const std::string read = ReadAloudLabel();
    const float slots = read.empty() ? 2.0f : 3.0f;
    const float bw = (area.width - (slots - 1) * look.pad) / slots;
    const float top = area.y + area.height - bh;
    auto slot = [&](int i) { return Rect{area.x + static_cast<float>(i) * (bw + look.pad), top, bw, bh}; };
    if (gui.ButtonAt(slot(0), L("Talk"), look.button)) {
        showMarkup = false;
        if (!dictating) StartTalking();
    }
    if (gui.ButtonAt(slot(1), L("Back"), look.button) || gui.BackPressed()) showMarkup = false;
    if (!read.empty() && gui.ButtonAt(slot(2), L(read), look.button)) ReadAloudButton();
}

// A short screen has no height to spare under the image: the image takes the
// left side, as tall as the buttons leave, and the text scrolls beside it.
void TarvexApp::DrawCompactMarkup(Rect area, float buttonHeight) {
    Gui& gui = platform.gui;
    const float ih = area.height - buttonHeight - look.pad;
    Rect image = Fitted(*lastPhoto, {area.x, area.y, 0.55f * area.width, ih});
    image.x = area.x;
    gui.DrawTexture(image, *lastPhoto);
    const std::string text = MarkupText(image);
    const float left = image.Right() + look.pad;
    gui.BeginArea({left, area.y, area.Right() - left, ih});
    markupScroll = gui.BeginScrollView(markupScroll, {.expandHeight = true});
    gui.Label(text, look.label);
    gui.EndScrollView();
    gui.EndArea();
}

// Draws the rings with their numbers over the image and returns the text
// under it: the numbered labels, then the answer that carried them. The
// numbers go on after every ring, so no ring covers a number.
std::string TarvexApp::MarkupText(Rect image) {
    if (!lastMarks || lastMarks->empty()) return L("No circles on this image yet.");
    Gui& gui = platform.gui;
    const float rs = std::max(0.9f * look.rowH, 0.09f * std::min(image.width, image.height));
    std::vector<Vec2> points;
    std::vector<Rect> values;  // what each ring is about: the square a ring around its point would fill
    std::string list;
    for (const MarkDto& mark : *lastMarks) {
        points.push_back({image.x + image.width * (mark.x / 1000), image.y + image.height * (mark.y / 1000)});
        values.push_back(SquareAt(points.back(), rs));
        if (!list.empty()) list += "    ";
        list += std::to_string(points.size()) + ": " + mark.label;
    }
    const std::vector<Rect> rings = SpreadRings(points, rs, image);
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (rings[i] != values[i]) DrawLeader(CentreOf(rings[i]), points[i], rs / 2);
        gui.DrawTexture(rings[i], *textures.ring);
    }
    std::vector<Rect> badges;
    for (const Rect& ring : rings) {
        const std::string number = std::to_string(badges.size() + 1);
        badges.push_back(BadgeRect(ring, gui.CalcSize(number, look.markStyle), image, rings, badges, values));
        gui.LabelAt(badges.back(), number, look.markStyle);
    }
    return list + "\n" + marksReply;
}

// A line from the edge of a ring moved aside to the point it marks, ending in
// a dot on the point.
void TarvexApp::DrawLeader(Vec2 ring, Vec2 point, float radius) {
    Gui& gui = platform.gui;
    const float dx = point.x - ring.x;
    const float dy = point.y - ring.y;
    const float length = std::sqrt(dx * dx + dy * dy) - radius;
    if (length <= 0) return;
    const float thick = std::max(2.0f, radius / 8);
    const Vec2 start{ring.x + dx * radius / (length + radius), ring.y + dy * radius / (length + radius)};
    gui.BeginRotation(std::atan2(dy, dx) * 180.0f / std::numbers::pi_v<float>, start);
    gui.DrawTexture({start.x, start.y - thick / 2, length, thick}, *textures.leader);
    gui.EndRotation();
    gui.DrawTexture(SquareAt(point, 2.5f * thick), *textures.leader);
}

}  // namespace tarvex
