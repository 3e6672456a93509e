#include <algorithm>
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
    message = TextBox("message", message, 0, true, MessageBoxHeight(area));
    // Enter in the box is the Send button, and like it does nothing while a question is out.
    if (gui.TextSubmitted() && !busy) SendButton();
    DrawTalkRow();
    DrawStatusLine();
    if (photoThumb) gui.ImageBox(*photoThumb, {.width = 3 * look.rowH, .height = 3 * look.rowH});
    DrawSessionRow();
    DrawConversation();
    gui.EndArea();
}

// Two rows high where there is room. On a small screen the answers come
// first: the box and the conversation share what the rows between them leave,
// and the box takes no more than half, shrunk to its text (never below two
// lines; a longer text scrolls in it).
float TarvexApp::MessageBoxHeight(Rect area) const {
    const Gui& gui = platform.gui;
    const float full = 2 * look.rowH;
    const float rows = look.rowH + gui.CalcHeight(StatusLineText(), look.statusStyle, area.width) +
                       (photoThumb ? 3 * look.rowH : 0) + look.rowH;
    const int gaps = photoThumb ? 5 : 4;  // from the box down to the conversation
    const float shared =
        area.Bottom() - gui.LastRect().Bottom() - gui.ControlSpacing() * static_cast<float>(gaps + 1) - rows;
    if (full <= shared / 2) return full;
    const float twoLines = gui.CalcHeight("X\nX", look.field, area.width);
    const float text = gui.CalcHeight(message, look.field, area.width);
    return std::max(twoLines, std::min(text, shared / 2));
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
    const std::string talk = dictating ? L("Listening...") : L("Talk");
    // Clear goes away rather than dimming: there is nothing to clear, or the
    // text is on its way.
    const bool clear = !busy && HasContent(message);
    const std::string image = photoBytes ? L("Retake image") : L("Take image");
    const std::string send = busy ? L("Working...") : L("Send");
    // The row under the box is as wide as the box.
    const float count = clear ? 4.0f : 3.0f;
    const float width = (gui.LastRect().width - (count - 1) * gui.ControlSpacing()) / count;
    const GuiStyle button = FittingStyle(gui, look.button, {talk, L("Clear"), image, send}, width, look.pad);
    gui.BeginHorizontal();
    if (ButtonIf(gui, !dictating, talk, button)) TalkButton();
    if (clear && gui.Button(L("Clear"), button)) ClearMessage();
    // An image may be taken for the next question while this one is sent.
    if (gui.Button(image, button)) OpenCamera();
    if (ButtonIf(gui, !busy, send, button)) SendButton();
    gui.EndHorizontal();
}

std::string TarvexApp::StatusLineText() const {
    std::string line = L("Status: ") + status;
    if (dictating) {
        // The words being heard show under the status while the turn runs.
        const std::string partial = PartialText();
        if (!partial.empty()) line += "\n" + partial;
    }
    return line;
}

void TarvexApp::DrawStatusLine() { platform.gui.Label(StatusLineText(), look.statusStyle); }

void TarvexApp::DrawSessionRow() {
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    if (lastPhoto && gui.Button(L("Last image"), look.button)) showMarkup = true;
    if (ButtonIf(gui, !busy, L("New session"), look.button)) {
        EndDictation();
        NewSession();
    }
    if (ButtonIf(gui, !closing, CloseButtonText(), look.button)) CloseAppButton();
    if (const std::string read = ReadAloudLabel(); !read.empty() && gui.Button(L(read), look.button)) ReadAloudButton();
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
