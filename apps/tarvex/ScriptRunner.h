#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Script.h"

namespace tarvex {

class ScriptedGlasses;
class ScriptedGui;
class ScriptedNetwork;

// Runs a script's commands in order while the app runs, one command after the
// previous took effect. The host calls Step once per frame, after the GUI
// events, with the host clock; a press or typing then reaches the app in the
// next frame's repaint, and the command after it looks at the frame after that.
class ScriptRunner {
public:
    enum class State { Running, Finished, Quit, Failed };
    static constexpr double DefaultTimeout = 30.0;

    ScriptRunner(std::vector<ScriptCommand> commands, ScriptedGui& gui, ScriptedNetwork& network,
                 ScriptedGlasses& glasses);

    // For a script that arrives line by line: more commands, and the end of
    // them. Until that end the runner waits for the next line instead of finishing.
    void Add(std::vector<ScriptCommand> more);
    void AwaitMore() { moreToCome = true; }
    void EndOfInput() { moreToCome = false; }

    State Step(double now);
    State Current() const { return state; }
    // How many commands have taken effect, in the order they were given.
    std::size_t Completed() const { return next; }
    // Why the script failed: the command's line and what it waited for.
    const std::string& Failure() const { return failure; }

private:
    // HandedOver waits too, but the deadline gives the GUI one frame to deliver.
    enum class Progress { Waiting, HandedOver, Done, DoneNextFrame };

    Progress Run(const ScriptCommand& command, double now);
    Progress Press(const std::string& label);
    Progress Type(const ScriptCommand& command);
    Progress HandToGlasses(const ScriptCommand& command);
    bool OffersCommand(const std::string& phrase) const;
    bool Shows(const std::string& text) const;
    std::string NoticeButton() const;
    bool HasEnabledButton(const std::string& label) const;
    bool FirstTextBoxEnabled() const;
    void Fail(const ScriptCommand& command);
    void Next();

    std::vector<ScriptCommand> commands;
    ScriptedGui& gui;
    ScriptedNetwork& network;
    ScriptedGlasses& glasses;
    std::size_t next = 0;
    State state = State::Running;
    std::string failure;
    double timeout = DefaultTimeout;
    double startedAt = -1;    // of the current command; -1 before it started
    bool handedOver = false;  // the current press, typing or phrase was given to the app
    bool moreToCome = false;
};

}  // namespace tarvex
