#include <string>
#include <string_view>

#include "app/SpokenText.h"
#include "app/TarvexApp.h"
#include "device/VoiceInput.h"
#include "platform/Gui.h"
#include "ui/Controls.h"
#include "ui/Look.h"

namespace tarvex {

void TarvexApp::DrawMain(Rect area) {
    Gui& gui = platform.gui;
    gui.BeginArea(area);
    DrawConnectionRow();
    gui.Label(L(Edition::AppName), look.header);
    DrawMachineLine();
    gui.Label(L("Problem or reading (tap Talk, or type)"), look.label);
    message = TextBox("message", message, 0, true, 2 * look.rowH);
    // Enter in the box is the Send button, and like it does nothing while a question is out.
    if (gui.TextSubmitted() && !busy) SendButton();
    DrawTalkRow();
    DrawStatusLine();
    if (photoThumb) gui.ImageBox(*photoThumb, {.width = 3 * look.rowH, .height = 3 * look.rowH});
    DrawSessionRow();
    DrawConversation();
    gui.EndArea();
}

void TarvexApp::DrawMachineLine() {
    if (!history || serverState != ServerState::Connected) return;
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    gui.Label(machineId <= 0 ? L("No machine - this session is not saved")
                             : L("Machine: ") + machineName + L(" (saving to its history)"),
              look.small);
    if (ButtonIf(gui, !busy, L("Change machine"), look.button, {.naturalWidth = true})) ChangeMachine();
    gui.EndHorizontal();
}

void TarvexApp::DrawTalkRow() {
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    if (ButtonIf(gui, !dictating, dictating ? L("Listening...") : L("Talk"), look.button)) TalkButton();
    // Clear goes away rather than dimming: there is nothing to clear, or the
    // text is on its way.
    if (!busy && HasContent(message) && gui.Button(L("Clear"), look.button)) ClearMessage();
    // An image may be taken for the next question while this one is sent.
    if (gui.Button(photoBytes ? L("Retake image") : L("Take image"), look.button)) OpenCamera();
    if (ButtonIf(gui, !busy, busy ? L("Working...") : L("Send"), look.button)) SendButton();
    gui.EndHorizontal();
}

void TarvexApp::DrawStatusLine() {
    std::string line = L("Status: ") + status;
    if (dictating) {
        // The words being heard show under the status while the turn runs.
        const std::string partial = PartialText();
        if (!partial.empty()) line += "\n" + partial;
    }
    platform.gui.Label(line, look.statusStyle);
}

void TarvexApp::DrawSessionRow() {
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    if (lastPhoto && gui.Button(L("Last image"), look.button)) showMarkup = true;
    if (ButtonIf(gui, !busy, L("New session"), look.button)) {
        EndDictation();
        NewSession();
    }
    if (ButtonIf(gui, !closing, CloseButtonText(), look.button)) CloseAppButton();
    if (ReadingAloud()) {
        if (gui.Button(L("Stop"), look.button)) StopSpeaking();
    } else if (!lastAnswer.empty() && gui.Button(L("Repeat"), look.button)) {
        RepeatAnswer();
    }
    gui.EndHorizontal();
}

void TarvexApp::DrawConversation() {
    Gui& gui = platform.gui;
    convScroll = gui.BeginScrollView(convScroll, {.expandHeight = true});
    for (const std::string& line : log) gui.Label(line, look.label);
    gui.EndScrollView();
    RecordScrollView();
}

std::string TarvexApp::PartialText() const { return voice ? voice->Partial() : std::string(); }

}  // namespace tarvex
