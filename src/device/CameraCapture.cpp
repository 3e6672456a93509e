/*
 * Keeps one camera stream and turns its newest frame into a zoomed preview on screen or a still
 * image. DrawPreview and Capture both pass Ready first, then ReadFrame, which copies the camera's
 * pixels into the one buffer they share. ReadFrame uses cam unchecked, so that order matters. The
 * preview leaves crop and turn to the Gui, while stills and Shrink use PlanCapture and
 * RenderCapture.
 */
#include "device/CameraCapture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "device/CapturePass.h"
#include "platform/Gui.h"
#include "platform/Permissions.h"

namespace tarvex {
namespace {

constexpr int MinWidth = 16;

// The first camera that does not face the user; else the first one; else
// (an empty name) the platform's default.
std::string ChosenDevice(const std::vector<CameraDevice>& devices) {
    for (const CameraDevice& d : devices)
        if (!d.frontFacing) {
            // An unnamed rear camera ends the search: front "A" followed by an unnamed rear one
            // gives "A".
            if (!d.name.empty()) return d.name;
            break;
        }
    return devices.empty() ? std::string() : devices.front().name;
}

}  // namespace

CameraCapture::CameraCapture(CameraSource& source, Permissions& permissions, Gui& gui)
    : source(source), permissions(permissions), gui(gui) {}

CameraCapture::~CameraCapture() {
    if (cam) cam->Stop();
}

bool CameraCapture::Open() {
    // The request is only raised here, so Open has to be called again once permission is granted.
    if (!permissions.HasPermission(CameraPermission)) {
        permissions.RequestPermissions({std::string(CameraPermission)});
        return false;
    }
    if (!cam) Choose();
    // A platform that could not make the camera leaves the screen waiting
    // for frames; the next Open tries again.
    if (cam) cam->Start();
    zoomIndex = 0;
    isOpen = true;
    return true;
}

void CameraCapture::Choose() {
    cam = source.Create(ChosenDevice(source.Devices()), RequestWidth, RequestHeight, RequestFps);
}

void CameraCapture::Close() {
    if (cam && cam->IsPlaying()) cam->Stop();
    isOpen = false;
}

void CameraCapture::ZoomIn() {
    if (zoomIndex < static_cast<std::int32_t>(ZoomSteps.size()) - 1) ++zoomIndex;
}

void CameraCapture::ZoomOut() {
    if (zoomIndex > 0) --zoomIndex;
}

bool CameraCapture::Ready() const { return cam && cam->Width() > MinWidth; }

bool CameraCapture::ReadFrame() {
    const int w = cam->Width();
    const int h = cam->Height();
    if (w <= MinWidth || h < 1) return false;
    if (!frame || frame->Width() != w || frame->Height() != h) {
        frame = std::make_unique<Image>(w, h);
        // Zero marks the new buffer as unread, so a failed read cannot pass off its contents as a
        // frame.
        frameRead = 0;
    }
    // Taken before the pixels: a frame arriving in between leaves the older number stored, and the
    // next call reads again.
    const std::uint64_t newest = cam->FrameNumber();
    if (frameRead != 0 && newest == frameRead) return true;
    // A failed read falls back to the previous frame of the same size, if there is one.
    if (!cam->ReadPixels(frame->Pixels())) return frameRead != 0;
    frameRead = newest == 0 ? 1 : newest;
    frame->MarkChanged();
    return true;
}

void CameraCapture::DrawPreview(Rect box) {
    if (!Ready() || !ReadFrame()) return;
    const int a = cam->RotationAngle();
    const bool quarter = a == 90 || a == 270;
    const auto W = static_cast<float>(frame->Width());
    const auto H = static_cast<float>(frame->Height());
    // Upright width over height: 1920x1080 at 90 degrees gives 0.5625, so a 400x400 box fits
    // 225x400. The rectangle is drawn as 400x225 because the rotation swaps its sides.
    const float r = quarter ? H / W : W / H;
    float dw = box.width;
    float dh = box.width / r;
    if (dh > box.height) {
        dh = box.height;
        dw = box.height * r;
    }
    const Vec2 centre{box.x + box.width / 2, box.y + box.height / 2};
    const float rw = quarter ? dh : dw;
    const float rh = quarter ? dw : dh;
    const float part = 1 / Zoom();
    // Centres the crop: zoom 2 shows 0.25 to 0.75 of each side.
    const float from = 0.5f - 0.5f / Zoom();
    gui.BeginRotation(static_cast<float>(a), centre);
    gui.DrawTexture({centre.x - rw / 2, centre.y - rh / 2, rw, rh}, *frame, {from, from, part, part});
    gui.EndRotation();
}

ImagePtr CameraCapture::Capture() {
    if (!Ready() || !ReadFrame()) return nullptr;
    // A 3840x2160 frame at zoom 1 and 90 degrees becomes 1440x2560.
    const CapturePlan plan = PlanCapture(frame->Width(), frame->Height(), Zoom(), cam->RotationAngle(), MaxSide);
    auto image = std::make_unique<Image>(plan.width, plan.height);
    RenderCapture(frame->Pixels(), plan, *image);
    return image;
}

ImagePtr CameraCapture::Shrink(ImagePtr image, int maxSide) {
    if (!image || std::max(image->Width(), image->Height()) <= maxSide) return image;
    const CapturePlan plan = PlanCapture(image->Width(), image->Height(), 1.0f, 0, maxSide);
    auto shrunk = std::make_unique<Image>(plan.width, plan.height);
    RenderCapture(image->Pixels(), plan, *shrunk);
    return shrunk;
}

}  // namespace tarvex
