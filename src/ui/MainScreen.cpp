#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/SpokenText.h"
#include "app/TarvexApp.h"
#include "device/VoiceInput.h"
#include "platform/Gui.h"
#include "ui/Controls.h"
#include "ui/Look.h"

namespace tarvex {

// A short screen (854x480) shows the attached image as a small square beside
// the status line; a shorter one (the glasses' 640x360) also drops the title
// and the prompt and shows one row of buttons, with the session's on a second
// page behind "More", so that the answer stays in view.
bool TarvexApp::ShortScreen(Rect area) const { return area.height < ShortRows * look.rowH; }

bool TarvexApp::CompactMain(Rect area) const { return area.height < CompactRows * look.rowH; }

void TarvexApp::DrawMain(Rect area) {
    Gui& gui = platform.gui;
    const bool compact = CompactMain(area);
    const bool smallThumb = ShortScreen(area);
    if (!compact) moreControls = false;
    gui.BeginArea(area);
    DrawConnectionRow();
    if (!compact) gui.Label(L(Edition::AppName), look.header);
    DrawMachineLine(compact);
    if (!compact) gui.Label(L("Problem or reading (tap Talk, or type)"), look.label);
    message = TextBox("message", message, 0, true, MessageBoxHeight(area, compact, smallThumb));
    // Enter in the box is the Send button, and like it does nothing while a question is out.
    if (gui.TextSubmitted() && !busy) SendButton();
    if (compact) {
        DrawCompactControls();
    } else {
        DrawTalkRow();
    }
    if (smallThumb) {
        DrawStatusWithThumbnail();
    } else {
        DrawStatusLine();
        if (photoThumb) gui.ImageBox(*photoThumb, {.width = 3 * look.rowH, .height = 3 * look.rowH});
    }
    if (!compact) DrawSessionRow();
    DrawConversation();
    gui.EndArea();
}

// Two rows high where there is room. On a short screen the answers come
// first: the box and the conversation share what the rows between them leave,
// and the box takes no more than half, shrunk to its text (never below two
// lines; a longer text scrolls in it).
float TarvexApp::MessageBoxHeight(Rect area, bool compact, bool smallThumb) const {
    const Gui& gui = platform.gui;
    const float full = 2 * look.rowH;
    const float status = gui.CalcHeight(StatusLineText(), look.statusStyle, area.width);
    // The rows from the box down to the conversation, and the gaps between them.
    const float statusRow =
        smallThumb ? std::max(status, photoThumb ? look.rowH : 0.0f) : status + (photoThumb ? 3 * look.rowH : 0);
    const float rows = look.rowH + statusRow + (compact ? 0 : look.rowH);
    const int gaps = (compact ? 3 : 4) + (photoThumb && !smallThumb ? 1 : 0);
    const float shared =
        area.Bottom() - gui.LastRect().Bottom() - gui.ControlSpacing() * static_cast<float>(gaps + 1) - rows;
    // A short screen always gives the answer what the text leaves.
    if (!smallThumb && full <= shared / 2) return full;
    const float twoLines = gui.CalcHeight("X\nX", look.field, area.width);
    const float text = gui.CalcHeight(message, look.field, area.width);
    return std::max(twoLines, std::min({text, full, shared / 2}));
}

// A short screen shows the line alone; its button waits on the second page.
void TarvexApp::DrawMachineLine(bool compact) {
    if (!history || serverState != ServerState::Connected) return;
    Gui& gui = platform.gui;
    gui.BeginHorizontal();
    gui.Label(machineId <= 0 ? L("No machine - this session is not saved")
                             : L("Machine: ") + machineName + L(" (saving to its history)"),
              look.small);
    if (!compact && ButtonIf(gui, !busy, L("Change machine"), look.button, {.naturalWidth = true})) ChangeMachine();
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

// One row: the asking buttons, or the session's behind "More". Stop stays on
// the first page: an answer read aloud must be stoppable at once.
void TarvexApp::DrawCompactControls() {
    Gui& gui = platform.gui;
    struct Control {
        std::string label;
        bool enabled;
        std::function<void()> action;
    };
    std::vector<Control> row;
    const std::string read = ReadAloudLabel();
    if (!moreControls) {
        row.push_back({dictating ? L("Listening...") : L("Talk"), !dictating, [this] { TalkButton(); }});
        if (!busy && HasContent(message)) row.push_back({L("Clear"), true, [this] { ClearMessage(); }});
        row.push_back({photoBytes ? L("Retake image") : L("Take image"), true, [this] { OpenCamera(); }});
        row.push_back({busy ? L("Working...") : L("Send"), !busy, [this] { SendButton(); }});
        if (ReadingAloud()) row.push_back({L(read), true, [this] { ReadAloudButton(); }});
        row.push_back({L("More"), true, [this] { moreControls = true; }});
    } else {
        if (lastPhoto) row.push_back({L("Last image"), true, [this] { showMarkup = true; }});
        if (history && serverState == ServerState::Connected)
            row.push_back({L("Change machine"), !busy, [this] { ChangeMachine(); }});
        row.push_back({L("New session"), !busy, [this] {
                           EndDictation();
                           NewSession();
                       }});
        // The confirmation is pressed where the first press was.
        row.push_back({CloseButtonText(), !closing, [this] {
                           CloseAppButton();
                           moreControls = CloseConfirming();
                       }});
        if (!read.empty() && !ReadingAloud()) row.push_back({L(read), true, [this] { ReadAloudButton(); }});
        row.push_back({L("Back"), true, [] {}});
    }
    const float count = static_cast<float>(row.size());
    const float width = (gui.LastRect().width - (count - 1) * gui.ControlSpacing()) / count;
    std::vector<std::string> labels;
    for (const Control& c : row) labels.push_back(c.label);
    const GuiStyle button = FittingStyleFor(gui, look.button, labels, width, look.pad);
    gui.BeginHorizontal();
    for (const Control& c : row) {
        if (!ButtonIf(gui, c.enabled, c.label, button)) continue;
        // Whatever the second page does, the first comes back after it.
        moreControls = false;
        c.action();
    }
    gui.EndHorizontal();
}

void TarvexApp::DrawStatusWithThumbnail() {
    Gui& gui = platform.gui;
    if (!photoThumb) {
        DrawStatusLine();
        return;
    }
    gui.BeginHorizontal();
    gui.ImageBox(*photoThumb, {.width = look.rowH, .height = look.rowH});
    DrawStatusLine();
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
