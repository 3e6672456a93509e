#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with the camera, machine history, the image screens and
// the glasses bridge. Each stands where its caller needs it and does nothing
// until then.

void TarvexApp::OpenMachinePicker() {}
void TarvexApp::SetHistory(bool) {}
bool TarvexApp::PickingMachine() const { return false; }
void TarvexApp::ChangeMachine() {}
void TarvexApp::DrawPickMachine(Rect) {}
std::vector<std::string> TarvexApp::PickMachineButtons() const { return {}; }
bool TarvexApp::OnPickMachineCommand(const std::string&) { return false; }
// No camera component is made yet, so the camera is never open.
bool TarvexApp::CameraOpen() const { return false; }
// Counted so that the spoken commands can be seen to ask for the camera.
void TarvexApp::OpenCamera() { ++cameraAsks; }
void TarvexApp::CameraZoomIn() {}
void TarvexApp::CameraZoomOut() {}
void TarvexApp::CameraClose() {}
void TarvexApp::Capture() {}
void TarvexApp::DrawCamera(Rect) {}
void TarvexApp::DrawMarkup(Rect) {}

}  // namespace tarvex
