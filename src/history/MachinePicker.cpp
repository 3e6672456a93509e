/*
 * Draws the screen where a machine is chosen or named, and answers the same choices when they are
 * spoken. For each GUI event DrawPickMachine shows the list or the name form, as newMachineMode
 * says; PickMachineButtons gives the spoken labels for that same mode, and OnPickMachineCommand
 * passes a heard word to the matching handler. Touch and voice end in the same actions, such as
 * PickMachine and SaveNewMachine, so both leave the same state behind. Fixed command words are
 * compared in lower case, though their labels carry capitals.
 */
#include <string>
#include <string_view>
#include <vector>

#include "app/SpokenText.h"
#include "app/TarvexApp.h"
#include "platform/Gui.h"
#include "ui/Controls.h"
#include "ui/Look.h"
#include "ui/Utf16Units.h"

namespace tarvex {

void TarvexApp::DrawPickMachine(Rect area) {
    Gui& gui = platform.gui;
    gui.BeginArea(area);
    DrawConnectionRow();
    gui.Label(L(Edition::AppName), look.header);
    if (newMachineMode) {
        DrawNewMachineForm();
    } else {
        DrawMachineList();
    }
    gui.EndArea();
}

void TarvexApp::DrawNewMachineForm() {
    Gui& gui = platform.gui;
    gui.Label(L("New machine - its name (like Conveyor 3 or Line 2 Palletizer):"), look.label);
    // Drawn before TextSubmitted is asked, because that reports Enter for the text box drawn last.
    newMachineName = TextBox("machine", newMachineName, MachineNameLength, false, look.rowH);
    // Enter is Save and Escape is Cancel, each only while its button would take a press.
    const bool entered = gui.TextSubmitted();
    if (!newMachineError.empty()) gui.Label(newMachineError, look.connBadStyle);
    gui.Space(look.pad);
    gui.BeginHorizontal();
    const bool canSave = !creatingMachine && HasContent(newMachineName);
    const bool save = ButtonIf(gui, canSave, creatingMachine ? L("Saving...") : L("Save"), look.button);
    if (save || (entered && canSave)) Run(SaveNewMachine());
    const bool cancel = ButtonIf(gui, !creatingMachine, L("Cancel"), look.button);
    if (cancel || (gui.BackPressed() && !creatingMachine)) CancelNewMachine();
    gui.EndHorizontal();
}

void TarvexApp::DrawMachineList() {
    Gui& gui = platform.gui;
    gui.Label(L("Which machine? Images and the conversation are saved to its history."), look.label);
    DrawMachineButtons();
    gui.Label(L("If you press Skip, this session will not be saved to any machine."), look.small);
    if (machinesLoading && !machines) gui.Label(L("Loading machines..."), look.label);
    if (!machinesError.empty()) gui.Label(machinesError, look.connBadStyle);
    // No list at all differs from an empty one: without a loaded list nothing more is drawn, while
    // an empty list gets the hint below. After a failed reload the earlier list is still here,
    // drawn under the error.
    if (!machines) return;
    if (machines->empty()) {
        if (!machinesLoading) gui.Label(L("No machines yet - tap New machine."), look.label);
        return;
    }
    // The screen lists every machine; only the spoken names go by pages.
    convScroll = gui.BeginScrollView(convScroll, {.expandHeight = true});
    for (const MachineDto& machine : *machines) {
        if (gui.Button(machine.name, look.button)) {
            PickMachine(machine);
            // Leaves the loop rather than the method, so the scroll view is still closed and
            // recorded.
            break;
        }
    }
    gui.EndScrollView();
    RecordScrollView();
}

void TarvexApp::DrawMachineButtons() {
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    if (gui.Button(L("New machine"), look.button)) StartNewMachine();
    if (gui.Button(L("Skip"), look.button)) SkipMachine();
    // The button is tested before BackPressed, so it is drawn even in the event that carries
    // Escape. Escape does nothing here while Back is not offered.
    if (pickerCanGoBack && (gui.Button(L("Back"), look.button) || gui.BackPressed())) PickerBack();
    if (!machinesError.empty() && gui.Button(L("Try again"), look.button)) Run(LoadMachines());
    gui.EndHorizontal();
}

std::vector<std::string> TarvexApp::PickMachineButtons() const {
    if (newMachineMode) {
        std::vector<std::string> labels{"Talk"};
        // Only spaces still count: "clear" has something to clear.
        if (!newMachineName.empty()) labels.insert(labels.end(), {"Clear", "Save"});
        labels.push_back("Cancel");
        return labels;
    }
    std::vector<std::string> labels{"New machine", "Skip"};
    if (pickerCanGoBack) labels.push_back("Back");
    if (!machinesError.empty()) labels.push_back("Try again");
    for (const MachineDto& machine : PageMachines()) labels.push_back(machine.name);
    // Five names or fewer fit one spoken page.
    if (machines && machines->size() > MachinesPerPage) {
        // With 12 machines there are three pages: page 0 offers only "Next page", page 1 offers
        // both, and page 2, with the last two names, only "Previous page".
        if (machinePage > 0) labels.push_back("Previous page");
        if (machinePage < PageCount() - 1) labels.push_back("Next page");
    }
    return labels;
}

// The picker's list and the form scroll as the main screen's log does: they
// share its scroll view.
bool TarvexApp::OnPickMachineCommand(std::string_view word) {
    if (word == "scroll down" || word == "scroll up") {
        ScrollConversation(word == "scroll down" ? +1 : -1);
        return true;
    }
    return newMachineMode ? OnNewMachineFormCommand(word) : OnMachineListCommand(word);
}

// PickingMachine also needs history on and a connected server, so this turns false when the
// connection drops, even with the form still open.
bool TarvexApp::NamingMachine() const { return PickingMachine() && newMachineMode; }

// Spoken words on the form name the machine, whatever they say: nothing
// said there may send a question from behind the picker.
void TarvexApp::NameMachineAsHeard(std::string_view heard) {
    // Replaces the whole name instead of adding to it. Trimming comes first, so leading spaces
    // don't use up the allowed length.
    newMachineName = FirstUtf16Units(TrimWhiteSpace(heard), MachineNameLength);
    newMachineError.clear();
}

bool TarvexApp::OnNewMachineFormCommand(std::string_view word) {
    if (word == "talk") {
        // A repeated "talk" is accepted but leaves the running dictation alone.
        if (!dictating) StartTalking();
        return true;
    }
    if (word == "clear") {
        newMachineName.clear();
        return true;
    }
    if (word == "save") {
        // Needs no check here: SaveNewMachine returns at once while a creation is running or when
        // the trimmed name is empty.
        Run(SaveNewMachine());
        return true;
    }
    if (word == "cancel") {
        // Accepted but ignored while the machine is being created.
        if (!creatingMachine) CancelNewMachine();
        return true;
    }
    return false;
}

bool TarvexApp::OnMachineListCommand(std::string_view word) {
    if (word == "new machine") {
        StartNewMachine();
        return true;
    }
    if (word == "skip") {
        SkipMachine();
        return true;
    }
    if (word == "back" && pickerCanGoBack) {
        PickerBack();
        return true;
    }
    if (word == "try again") {
        Run(LoadMachines());
        return true;
    }
    if (word == "next page") {
        // On the last page the word is accepted without effect. PageCount is at least 1, so
        // without a list the page stays at 0.
        if (machinePage < PageCount() - 1) ++machinePage;
        return true;
    }
    if (word == "previous page") {
        if (machinePage > 0) --machinePage;
        return true;
    }
    // Without "Back" on offer, "back" may be a machine's name.
    const std::string said = LowerInvariant(word);
    // Names come after the fixed words, so a machine called "Skip" can't be picked by voice. Only
    // the current page is searched, ignoring case, and the first of two equal names wins.
    for (const MachineDto& machine : PageMachines()) {
        if (LowerInvariant(machine.name) == said) {
            PickMachine(machine);
            return true;
        }
    }
    return false;
}

}  // namespace tarvex
