#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with the components, the talk flow, speech output, the
// camera, machine history, the screens and the glasses bridge. Each stands
// where its caller needs it and does nothing until then.

void TarvexApp::AttachComponents() {}
void TarvexApp::StartGlassesBridge() {}
void TarvexApp::DictationStep() {}
void TarvexApp::EndDictation() {}
void TarvexApp::StopSpeaking() {}
void TarvexApp::StopListening() {}
void TarvexApp::Speak(const std::string&) {}
void TarvexApp::CloseKeyboard() {}
void TarvexApp::DrawScreen() {}
void TarvexApp::OpenMachinePicker() {}
void TarvexApp::SetHistory(bool) {}
void TarvexApp::AskPermissions() {}

}  // namespace tarvex
