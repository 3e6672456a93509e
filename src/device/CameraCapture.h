#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Camera.h"
#include "platform/Geometry.h"
#include "platform/Image.h"

namespace tarvex {

class Gui;
class Permissions;

// The live camera preview with a digital zoom, and the still image taken from
// it: the zoomed part of the frame, turned upright and reduced to at most
// MaxSide a side. Main thread only.
class CameraCapture {
public:
    static constexpr std::array<float, 5> ZoomSteps = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
    static constexpr int MaxSide = 2560;
    // What the camera is asked for; it may deliver less.
    static constexpr int RequestWidth = 3840;
    static constexpr int RequestHeight = 2160;
    static constexpr int RequestFps = 30;

    CameraCapture(CameraSource& source, Permissions& permissions, Gui& gui);
    ~CameraCapture();  // stops the camera
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // False when the camera permission is missing (the request has been
    // raised); true once the camera runs. The zoom starts at its first step.
    bool Open();
    // Stops the camera and closes the camera screen; the camera itself stays.
    void Close();
    void ZoomIn();
    void ZoomOut();
    // Draws the live preview fitted into the box, turned upright and zoomed.
    void DrawPreview(Rect box);
    // The still image, owned by the caller; none before the first frames.
    ImagePtr Capture();
    // An image whose longer side is at most maxSide: the same image when it
    // already is, else a bilinear reduction (and the source is destroyed).
    static ImagePtr Shrink(ImagePtr image, int maxSide);

    // Between Open and Close.
    bool IsOpen() const { return isOpen; }
    // The camera delivers frames wider than 16 pixels.
    bool Ready() const;
    float Zoom() const { return ZoomSteps[static_cast<std::size_t>(zoomIndex)]; }

    // The live camera, made at the first successful Open and kept.
    std::unique_ptr<CameraTexture> cam;
    std::int32_t zoomIndex = 0;

private:
    // Brings frame up to the camera's newest frame; false when there is none.
    bool ReadFrame();
    void Choose();

    CameraSource& source;
    Permissions& permissions;
    Gui& gui;
    bool isOpen = false;
    // The newest frame as read: the preview's texture and the capture's
    // source. Made again only when the camera's frame size changes.
    ImagePtr frame;
    std::uint64_t frameRead = 0;
};

}  // namespace tarvex
