#include "app/TarvexApp.h"

namespace tarvex {

// Work that arrives with machine history. Each stands
// where its caller needs it and does nothing until then.

void TarvexApp::OpenMachinePicker() {}
void TarvexApp::SetHistory(bool) {}
bool TarvexApp::PickingMachine() const { return false; }
void TarvexApp::ChangeMachine() {}
void TarvexApp::DrawPickMachine(Rect) {}
std::vector<std::string> TarvexApp::PickMachineButtons() const { return {}; }
bool TarvexApp::OnPickMachineCommand(const std::string&) { return false; }

}  // namespace tarvex
