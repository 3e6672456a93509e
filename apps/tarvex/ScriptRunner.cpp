/*
 * Works through the queued commands one at a time, in Step calls made once per frame. Step passes
 * the current command to Run, and the Progress it gets back decides whether to go on in the same
 * call, stop until the next frame or check the timeout. A press, typing or a glasses phrase takes
 * two phases told apart by handedOver: the input is given away first, and later calls ask whether
 * it was delivered. Conditions are judged by the controls of the last repaint and the phrases last
 * published to the glasses.
 */
#include "ScriptRunner.h"

#include <sstream>

#include "ScriptedGlasses.h"
#include "ScriptedGui.h"
#include "ScriptedNetwork.h"
#include "app/Agreement.h"
#include "app/SpokenText.h"

namespace tarvex {
namespace {

std::string SecondsText(double seconds) {
    std::ostringstream out;
    out << seconds << " s";
    return out.str();
}

// The kinds the timeout can fail. Sleep is left out, so a sleep of 60 s outlasts a timeout of 30
// s; phrases given to the glasses wait for delivery without a limit.
bool Waits(ScriptCommand::Kind kind) {
    using Kind = ScriptCommand::Kind;
    return kind == Kind::Press || kind == Kind::Accept || kind == Kind::Type || kind == Kind::WaitFor ||
           kind == Kind::WaitForCommand;
}

}  // namespace

ScriptRunner::ScriptRunner(std::vector<ScriptCommand> commands, ScriptedGui& gui, ScriptedNetwork& network,
                           ScriptedGlasses& glasses)
    : commands(std::move(commands)), gui(gui), network(network), glasses(glasses) {}

void ScriptRunner::Add(std::vector<ScriptCommand> more) {
    // Growing the vector can move its elements, so this must not run while Step holds its
    // reference to the current command.
    for (ScriptCommand& command : more) commands.push_back(std::move(command));
}

ScriptRunner::State ScriptRunner::Step(double now) {
    while (state == State::Running) {
        if (next >= commands.size()) {
            // With more to come the state stays Running and startedAt stays -1, so idle time is
            // not charged to the next command.
            if (!moreToCome) state = State::Finished;
            break;
        }
        const ScriptCommand& command = commands[next];
        if (startedAt < 0) startedAt = now;
        const Progress progress = Run(command, now);
        // Leaves before the deadline check: with a timeout of 30 s, a button first enabled 30 s
        // after the start is still pressed, and the next Step sees whether that arrived.
        if (progress == Progress::HandedOver) break;
        if (progress == Progress::Waiting) {
            if (Waits(command.kind) && now - startedAt >= timeout) Fail(command);
            break;
        }
        Next();
        // What a press or typing changed shows only in a frame drawn after it.
        if (progress == Progress::DoneNextFrame) break;
    }
    return state;
}

ScriptRunner::Progress ScriptRunner::Run(const ScriptCommand& command, double now) {
    using Kind = ScriptCommand::Kind;
    switch (command.kind) {
        case Kind::Press:
            return Press(command.text);
        case Kind::Accept:
            return Press(NoticeButton());
        case Kind::Type:
            return Type(command);
        case Kind::WaitFor:
            return Shows(command.text) ? Progress::Done : Progress::Waiting;
        case Kind::Timeout:
            timeout = command.seconds;
            return Progress::Done;
        case Kind::Sleep:
            // Counted from the Step that first saw the command: a sleep of 2 s started at 10.0
            // ends in the first Step at 12.0 or later.
            return now - startedAt >= command.seconds ? Progress::Done : Progress::Waiting;
        case Kind::Network:
            network.Force(command.reach);
            return Progress::Done;
        case Kind::Quit:
            state = State::Quit;
            return Progress::Done;
        case Kind::Say:
        case Kind::Dictate:
        case Kind::DictationFails:
            return HandToGlasses(command);
        case Kind::WaitForCommand:
            return OffersCommand(command.text) ? Progress::Done : Progress::Waiting;
    }
    return Progress::Done;
}

ScriptRunner::Progress ScriptRunner::Press(const std::string& label) {
    // The label is not looked up again, since the press itself may have removed the button from
    // the screen.
    if (handedOver) return gui.Delivered() ? Progress::DoneNextFrame : Progress::Waiting;
    if (!HasEnabledButton(label)) return Progress::Waiting;
    gui.Press(label);
    handedOver = true;
    return Progress::HandedOver;
}

ScriptRunner::Progress ScriptRunner::Type(const ScriptCommand& command) {
    if (handedOver) return gui.Delivered() ? Progress::DoneNextFrame : Progress::Waiting;
    if (!FirstTextBoxEnabled()) return Progress::Waiting;
    gui.Type(command.text);
    handedOver = true;
    return Progress::HandedOver;
}

// Handed over as the service would, the app takes it in its next frame; what
// it changed shows in the frame drawn after that.
ScriptRunner::Progress ScriptRunner::HandToGlasses(const ScriptCommand& command) {
    using Kind = ScriptCommand::Kind;
    if (handedOver) return glasses.Delivered() ? Progress::DoneNextFrame : Progress::Waiting;
    if (command.kind == Kind::Say) glasses.Say(command.text);
    if (command.kind == Kind::Dictate) glasses.Dictated(command.text);
    if (command.kind == Kind::DictationFails) glasses.DictationFailed();
    handedOver = true;
    return Progress::HandedOver;
}

// Compared as the app compares a phrase that comes back.
bool ScriptRunner::OffersCommand(const std::string& phrase) const {
    // Both sides are trimmed and lowercased, so " Next Page " matches "next page".
    const std::string wanted = LowerInvariant(TrimWhiteSpace(phrase));
    for (const std::string& c : glasses.Commands())
        if (LowerInvariant(TrimWhiteSpace(c)) == wanted) return true;
    return false;
}

// A case-sensitive search for part of a control's text; before the first repaint the screen is
// empty and nothing matches.
bool ScriptRunner::Shows(const std::string& text) const {
    for (const DrawnControl& c : gui.Screen())
        if (c.control.text.find(text) != std::string::npos) return true;
    return false;
}

// The first launch shows the terms, every later one the safety notice: a
// script that accepts whichever shows works on both.
std::string ScriptRunner::NoticeButton() const {
    const std::string agree(Agreement::AgreeButton);
    // With neither button enabled this names the second one; Press then waits, and the next Step
    // chooses afresh.
    return HasEnabledButton(agree) ? agree : std::string(Agreement::UnderstandButton);
}

bool ScriptRunner::HasEnabledButton(const std::string& label) const {
    for (const DrawnControl& c : gui.Screen())
        if (c.control.kind == GuiControlKind::Button && c.control.enabled && c.control.text == label) return true;
    return false;
}

// Only the first box in draw order counts, even if a later one is enabled, because
// ScriptedGui::Type aims at the first.
bool ScriptRunner::FirstTextBoxEnabled() const {
    for (const DrawnControl& c : gui.Screen()) {
        const auto kind = c.control.kind;
        if (kind == GuiControlKind::TextField || kind == GuiControlKind::TextArea) return c.control.enabled;
    }
    return false;
}

void ScriptRunner::Fail(const ScriptCommand& command) {
    using Kind = ScriptCommand::Kind;
    std::string what;
    if (command.kind == Kind::Press)
        what = "no enabled button \"" + command.text + "\" took a press";
    else if (command.kind == Kind::Accept)
        what = "no notice showed \"" + std::string(Agreement::AgreeButton) + "\" or \"" +
               std::string(Agreement::UnderstandButton) + "\"";
    else if (command.kind == Kind::Type)
        what = "no enabled text box took the text";
    else if (command.kind == Kind::WaitForCommand)
        what = "the glasses were not offered \"" + command.text + "\"";
    else
        what = "no drawn text contained \"" + command.text + "\"";
    failure = "script line " + std::to_string(command.line) + ": " + command.source + ": " + what + " within " +
              SecondsText(timeout);
    state = State::Failed;
}

// The three change together: a leftover handedOver would make the next press skip its handover,
// and an old startedAt would shorten its timeout.
void ScriptRunner::Next() {
    ++next;
    startedAt = -1;
    handedOver = false;
}

}  // namespace tarvex
