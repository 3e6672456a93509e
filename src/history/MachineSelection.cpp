#include <algorithm>
#include <string>
#include <utility>

#include "app/SpokenText.h"
#include "app/TarvexApp.h"

namespace tarvex {

void TarvexApp::SetHistory(bool on) {
    const bool wasOn = std::exchange(history, on);
    if (on) {
        // Only a fresh session with nothing chosen yet asks by itself; a later
        // check must not pull the technician back to the picker.
        if (!wasOn && !sessionUsed && machineId == 0 && !machineSkipped) OpenMachinePicker();
        return;
    }
    // A skip stays a skip: nothing was going to be saved either way.
    machineName.clear();
    pickMachine = false;
    machineId = 0;
}

void TarvexApp::HistoryTurnedOff() {
    machinesError.clear();
    machines.reset();
    newMachineMode = false;
    pickerCanGoBack = false;
    SetHistory(false);
    status = "Ready";
    AddLog("AI: Machine history is off for your company, so this session is not saved to a machine.");
}

void TarvexApp::OpenMachinePicker() {
    CloseKeyboard();
    EndDictation();
    pickerCanGoBack = false;
    pickMachine = true;
    newMachineMode = false;
    newMachineError.clear();
    newMachineName.clear();
    machinePage = 0;
    convScroll = {};
    // The list loaded before stays on screen until the new one arrives.
    Run(LoadMachines());
}

Task TarvexApp::LoadMachines() {
    if (machinesLoading) co_return;
    machinesError.clear();
    machinesLoading = true;
    std::string reason;
    Task list = server.Machines([this, &reason](std::optional<std::vector<MachineDto>> loaded, RequestFailure failure) {
        // A failure keeps the list shown before.
        if (loaded) machines = std::move(loaded);
        machinesError = std::move(failure.message);
        reason = std::move(failure.reason);
    });
    co_await list;
    machinesLoading = false;
    if (reason == "no_history") {
        HistoryTurnedOff();
        co_return;
    }
    // A shorter list may leave the page past its end.
    if (machinePage >= PageCount()) machinePage = PageCount() - 1;
}

void TarvexApp::PickMachine(const MachineDto& machine) {
    CloseKeyboard();
    // Copied first: the machine may be an element of the list.
    machineName = machine.name;
    machineId = machine.id;
    machineSkipped = false;
    pickMachine = false;
    newMachineMode = false;
    convScroll = {};
    status = "Machine: " + machineName;
    AddLog("AI: Machine \"" + machineName +
           "\". Images and this conversation are saved to its history. Tap Talk and describe the problem, or take "
           "an image.");
}

void TarvexApp::SkipMachine() {
    machineName.clear();
    machineId = 0;
    pickMachine = false;
    machineSkipped = true;
    newMachineMode = false;
    status = "Ready";
    convScroll = {};
    AddLog("AI: This session is not saved to a machine's history.");
}

void TarvexApp::ChangeMachine() {
    if (busy) return;
    EndDictation();
    const std::int32_t id = machineId;
    std::string name = machineName;
    const bool skipped = machineSkipped;
    // A used session belongs to the machine it was saved to; the new choice
    // starts a new session, which opens the picker by itself.
    if (sessionUsed) {
        NewSession();
    } else {
        OpenMachinePicker();
    }
    backMachineName = std::move(name);
    backMachineId = id;
    backSkipped = skipped;
    pickerCanGoBack = id > 0 || skipped;
}

void TarvexApp::PickerBack() {
    CloseKeyboard();
    machineName = backMachineName;
    machineId = backMachineId;
    machineSkipped = backSkipped;
    pickMachine = false;
    pickerCanGoBack = false;
    newMachineMode = false;
    convScroll = {};
    status = machineId > 0 ? "Machine: " + machineName : "Ready";
}

void TarvexApp::StartNewMachine() {
    newMachineMode = true;
    newMachineError.clear();
    newMachineName.clear();
}

void TarvexApp::CancelNewMachine() {
    newMachineMode = false;
    newMachineError.clear();
    newMachineName.clear();
    CloseKeyboard();
}

Task TarvexApp::SaveNewMachine() {
    const std::string name(TrimWhiteSpace(newMachineName));
    if (creatingMachine || name.empty()) co_return;
    newMachineError.clear();
    creatingMachine = true;
    std::optional<MachineDto> created;
    RequestFailure failure;
    Task create = server.CreateMachine(name, [&](std::optional<MachineDto> machine, RequestFailure why) {
        created = std::move(machine);
        failure = std::move(why);
    });
    co_await create;
    creatingMachine = false;
    if (failure.reason == "no_history") {
        CloseKeyboard();
        HistoryTurnedOff();
    } else if (created) {
        CloseKeyboard();
        PickMachine(*created);
        // The next opening loads the list afresh, with the new machine in it.
        machines.reset();
    } else {
        newMachineError = std::move(failure.message);
    }
}

int TarvexApp::PageCount() const {
    if (!machines || machines->empty()) return 1;
    return static_cast<int>((machines->size() + MachinesPerPage - 1) / MachinesPerPage);
}

std::vector<MachineDto> TarvexApp::PageMachines() const {
    if (!machines) return {};
    const std::size_t from = static_cast<std::size_t>(std::max(machinePage, 0)) * MachinesPerPage;
    if (from >= machines->size()) return {};
    const std::size_t to = std::min(from + MachinesPerPage, machines->size());
    return {machines->begin() + static_cast<std::ptrdiff_t>(from), machines->begin() + static_cast<std::ptrdiff_t>(to)};
}

bool TarvexApp::PickingMachine() const { return pickMachine && history && serverState == ServerState::Connected; }

}  // namespace tarvex
