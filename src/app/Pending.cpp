#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with machine history and the glasses bridge. Each stands
// where its caller needs it and does nothing until then.

void TarvexApp::StartGlassesBridge() {}
void TarvexApp::OpenMachinePicker() {}
void TarvexApp::SetHistory(bool) {}
bool TarvexApp::PickingMachine() const { return false; }
void TarvexApp::ChangeMachine() {}
void TarvexApp::DrawPickMachine(Rect) {}

}  // namespace tarvex
