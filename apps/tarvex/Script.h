#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Network.h"

namespace tarvex {

// One command of a script run while the app runs.
struct ScriptCommand {
    enum class Kind {
        Press,
        Type,
        WaitFor,
        Timeout,
        Sleep,
        Network,
        Quit,
        Say,
        Dictate,
        DictationFails,
        WaitForCommand
    };
    Kind kind = Kind::Quit;
    std::string text;                                 // press, type, wait-for, say, dictate, wait-for-command
    double seconds = 0;                               // timeout, sleep
    Reachability reach = Reachability::LocalNetwork;  // network
    int line = 0;                                     // where it stands in the script, from 1
    std::string source;                               // the line as written, for messages
};

// The commands, or the one line that says what is wrong with the script.
struct ParsedScript {
    std::vector<ScriptCommand> commands;
    std::optional<std::string> error;
};

// One command a line; blank lines and lines starting with # are skipped.
// A command word is followed by one space and its argument, taken as it
// stands to the end of the line (a label may hold spaces).
ParsedScript ParseScript(std::string_view text);

// Reads the script file, or standard input for "-", and parses it.
ParsedScript LoadScript(const std::string& source);

}  // namespace tarvex
