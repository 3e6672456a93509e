/*
 * Opens the phone's camera through the page and copies its frames into C++ memory. A texture
 * object holds only an integer id; the stream, the video element and the reading canvas live in
 * the page under Module.tarvexCameras.live[id]. Starting is asynchronous: size and playing state
 * read as 0 until the stream has arrived and the video has data, so callers poll them. A refusal
 * is noted in Module.tarvexRefused.camera, and a later successful opening removes it.
 */
#include "platform/web/BrowserCamera.h"

#include <emscripten/emscripten.h>

namespace tarvex {
namespace {

// clang-format off
EM_JS(int, CameraAvailable, (), {
    return navigator.mediaDevices && navigator.mediaDevices.getUserMedia ? 1 : 0;
});

// Only reserves a record: no prompt appears and no device opens before CameraStart. Ids count up
// from 1 and are not reused, so a late answer for a released id cannot reach a newer camera.
EM_JS(int, CameraOpen, (int width, int height, int fps), {
    const all = Module.tarvexCameras || (Module.tarvexCameras = {next: 1, live: {}});
    const id = all.next++;
    all.live[id] = {width: width, height: height, fps: fps, stream: null, video: null, frames: 0, canvas: null};
    return id;
});

// Does nothing while a stream is open or being opened. The sizes are wishes ("ideal"), so the
// frames may differ and CameraState reports the real size. If the record was released while the
// prompt was up, the arriving stream is stopped at once, or the camera would stay on with no
// owner.
EM_JS(void, CameraStart, (int id), {
    const c = Module.tarvexCameras.live[id];
    if (!c || c.stream || c.starting) return;
    c.starting = true;
    const constraints = {audio: false, video: {facingMode: {ideal: "environment"}, width: {ideal: c.width},
                                               height: {ideal: c.height}, frameRate: {ideal: c.fps}}};
    navigator.mediaDevices.getUserMedia(constraints).then((stream) => {
        c.starting = false;
        if (!Module.tarvexCameras.live[id]) { stream.getTracks().forEach((t) => t.stop()); return; }
        if (Module.tarvexRefused) delete Module.tarvexRefused.camera;
        c.stream = stream;
        const video = document.createElement("video");
        video.muted = true;
        video.playsInline = true;
        video.srcObject = stream;
        c.video = video;
        const count = () => { c.frames++; video.requestVideoFrameCallback(count); };
        if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(count);
        video.play().catch((e) => console.warn("The camera does not play: " + e));
    }).catch((e) => {
        c.starting = false;
        console.warn("The camera did not open: " + e.name + ": " + e.message);
        if (e.name === "NotAllowedError" || e.name === "SecurityError") {
            // Only these two errors count as a refusal; another failure, such as a missing device,
            // is just logged and leaves the permission as it was.
            Module.tarvexRefused = Module.tarvexRefused || {};
            Module.tarvexRefused.camera = true;
        }
    });
});

// The record stays, so CameraStart can open the camera again; its frame count then carries on
// instead of returning to 0.
EM_JS(void, CameraStop, (int id), {
    const c = Module.tarvexCameras.live[id];
    if (!c || !c.stream) return;
    c.stream.getTracks().forEach((t) => t.stop());
    c.stream = null;
    c.video = null;
});

// The tracks are stopped before the record goes, because nothing else here could reach them
// afterwards.
EM_JS(void, CameraRelease, (int id), {
    const c = Module.tarvexCameras.live[id];
    if (c && c.stream) c.stream.getTracks().forEach((t) => t.stop());
    delete Module.tarvexCameras.live[id];
});

// 0 width or height until the first frame; frames counted by the video's own callback.
EM_JS(void, CameraState, (int id, int* out), {
    const c = Module.tarvexCameras.live[id];
    const v = c && c.video;
    const ready = v && v.readyState >= 2;
    HEAP32[(out >> 2) + 0] = ready ? v.videoWidth : 0;
    HEAP32[(out >> 2) + 1] = ready ? v.videoHeight : 0;
    HEAP32[(out >> 2) + 2] = ready && !v.paused ? 1 : 0;
    HEAP32[(out >> 2) + 3] = c ? c.frames : 0;
});

// The frame into pixels, row 0 at the bottom as images are kept.
EM_JS(int, CameraRead, (int id, unsigned char* pixels, int width, int height), {
    const c = Module.tarvexCameras.live[id];
    const v = c && c.video;
    if (!v || v.readyState < 2 || v.videoWidth !== width || v.videoHeight !== height) return 0;
    if (!c.canvas || c.canvas.width !== width || c.canvas.height !== height) {
        c.canvas = new OffscreenCanvas(width, height);
        c.context = c.canvas.getContext("2d", {willReadFrequently: true});
        // Maps y to height - y, so with height 480 the video's top row lands in canvas row 479 and
        // getImageData returns the bottom row first. The transform stays with the context, so it
        // is set once for each new canvas.
        c.context.setTransform(1, 0, 0, -1, 0, height);
    }
    c.context.drawImage(v, 0, 0, width, height);
    HEAPU8.set(c.context.getImageData(0, 0, width, height).data, pixels);
    return 1;
});
// clang-format on

class BrowserCameraTexture final : public CameraTexture {
public:
    BrowserCameraTexture(int width, int height, int fps) : id(CameraOpen(width, height, fps)) {}
    ~BrowserCameraTexture() override { CameraRelease(id); }
    // The destructor releases the page's record, so a copy would release the same id twice.
    BrowserCameraTexture(const BrowserCameraTexture&) = delete;
    BrowserCameraTexture& operator=(const BrowserCameraTexture&) = delete;

    void Start() override { CameraStart(id); }
    void Stop() override { CameraStop(id); }
    bool IsPlaying() const override { return Now().playing != 0; }
    int Width() const override { return Now().width; }
    int Height() const override { return Now().height; }
    int RotationAngle() const override { return 0; }
    std::uint64_t FrameNumber() const override { return static_cast<std::uint64_t>(Now().frames); }
    bool ReadPixels(std::span<Rgba8> pixels) override {
        const Sample now = Now();
        // CameraRead is not told the length of the span, so this check keeps its write inside:
        // 640x480 needs exactly 307200 pixels, written as 1228800 bytes. Before the first frame
        // the width is 0 and the read fails.
        if (now.width <= 0 ||
            pixels.size() != static_cast<std::size_t>(now.width) * static_cast<std::size_t>(now.height))
            return false;
        return CameraRead(id, reinterpret_cast<unsigned char*>(pixels.data()), now.width, now.height) != 0;
    }

private:
    struct Sample {
        int width = 0;
        int height = 0;
        int playing = 0;
        int frames = 0;
    };
    // The order of the four numbers is shared with CameraState's writes and with the fields of
    // Sample; change them together.
    Sample Now() const {
        int v[4] = {};
        CameraState(id, v);
        return {v[0], v[1], v[2], v[3]};
    }

    int id;
};

}  // namespace

std::vector<CameraDevice> BrowserCamera::Devices() {
    if (!CameraAvailable()) return {};
    return {{"back camera", false}};
}

// The device name is ignored, since facingMode picks the camera. CameraStart calls getUserMedia
// without checking that it exists, so this null return is what guards it.
std::unique_ptr<CameraTexture> BrowserCamera::Create(const std::string&, int width, int height, int framesPerSecond) {
    if (!CameraAvailable()) return nullptr;
    return std::make_unique<BrowserCameraTexture>(width, height, framesPerSecond);
}

}  // namespace tarvex
