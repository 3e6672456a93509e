#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with the camera, the image screens and the glasses
// bridge. Each stands where its caller needs it and does nothing
// until then.

void TarvexApp::StartGlassesBridge() {}
// No camera component is made yet, so the camera is never open.
bool TarvexApp::CameraOpen() const { return false; }
// Counted so that the spoken commands can be seen to ask for the camera.
void TarvexApp::OpenCamera() { ++cameraAsks; }
void TarvexApp::DrawCamera(Rect) {}
void TarvexApp::DrawMarkup(Rect) {}

}  // namespace tarvex
