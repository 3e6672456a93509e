#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with the components, the talk flow, speech output, the
// camera, machine history, the image screens and the glasses bridge. Each
// stands where its caller needs it and does nothing until then.

void TarvexApp::AttachComponents() {}
void TarvexApp::StartGlassesBridge() {}
void TarvexApp::DictationStep() {}
void TarvexApp::EndDictation() {}
void TarvexApp::StopSpeaking() {}
void TarvexApp::StopListening() {}
void TarvexApp::Speak(const std::string&) {}
void TarvexApp::StartTalking() {}
void TarvexApp::TalkButton() {}
void TarvexApp::ClearMessage() {}
void TarvexApp::OpenMachinePicker() {}
void TarvexApp::SetHistory(bool) {}
void TarvexApp::AskPermissions() {}
bool TarvexApp::PickingMachine() const { return false; }
void TarvexApp::ChangeMachine() {}
void TarvexApp::DrawPickMachine(Rect) {}
// No camera component is made yet, so the camera is never open.
bool TarvexApp::CameraOpen() const { return false; }
void TarvexApp::OpenCamera() {}
void TarvexApp::DrawCamera(Rect) {}
void TarvexApp::DrawMarkup(Rect) {}

}  // namespace tarvex
