#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with the camera, machine history, the screens and the
// glasses bridge. Each stands where its caller needs it and does nothing
// until then.

void TarvexApp::StartGlassesBridge() {}
void TarvexApp::CloseKeyboard() {}
void TarvexApp::DrawScreen() {}
void TarvexApp::OpenMachinePicker() {}
void TarvexApp::SetHistory(bool) {}
// Counted so that the spoken commands can be seen to ask for the camera.
void TarvexApp::OpenCamera() { ++cameraAsks; }

}  // namespace tarvex
