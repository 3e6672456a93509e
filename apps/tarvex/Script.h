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
        Accept,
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

// One line of a script: a command, nothing (a blank line or a comment), or
// the reason it is wrong.
struct ParsedLine {
    std::optional<ScriptCommand> command;
    std::optional<std::string> error;
};

// A command word is followed by one space and its argument, taken as it
// stands to the end of the line (a label may hold spaces). Lines are counted
// from 1.
ParsedLine ParseScriptLine(std::string_view line, int number);

// One command a line; blank lines and lines starting with # are skipped.
ParsedScript ParseScript(std::string_view text);

// Reads the script file whole and parses it.
ParsedScript LoadScript(const std::string& file);

// A script that arrives line by line (standard input, typed or piped): each
// command runs as soon as its line is complete, not when the input ends.
class ScriptStream {
public:
    explicit ScriptStream(int fd);

    // The commands of the lines that arrived since the last call, without
    // waiting for more; or the first wrong line, after which nothing more is read.
    ParsedScript Read();
    // The input ended (or held a wrong line): no command follows.
    bool Ended() const { return ended; }

private:
    bool TakeLines(ParsedScript& parsed);

    int fd;
    std::string pending;  // the start of a line whose end has not arrived
    int lines = 0;
    bool ended = false;
};

}  // namespace tarvex
