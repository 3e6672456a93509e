/*
 * Turns script text into ScriptCommand values, or into one message that names the wrong line and
 * the reason. ParseScriptLine is the shared centre: it trims a line, skips blanks and comments,
 * splits off the command word and has Read check the argument. ParseScript runs it over a whole
 * text, which LoadScript takes from a file, while ScriptStream runs it over whatever has arrived
 * on a descriptor. The stream keeps the unfinished line and the line count between calls, so it is
 * meant to be asked again until it has ended.
 */
#include "Script.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace tarvex {
namespace {

// Longer than anyone waits on purpose, and still far from overflowing the clock.
constexpr double MaxSeconds = 86400;

// '\r' goes too, so a script with Windows line ends parses the same: "press OK \r" becomes "press
// OK".
std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view TrimStart(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// A plain decimal number ("2", "0.5", "1e1"), as std::from_chars reads one;
// written with strtod because the browser build's library has no
// floating-point from_chars.
std::optional<double> Decimal(std::string_view text) {
    const auto allowed = [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    };
    // Checked before strtod, which alone would also take leading blanks, "inf", "nan" and
    // hexadecimal such as "0x10". from_chars takes no leading '+', so none is taken here.
    if (text.empty() || text.front() == '+' || !std::all_of(text.begin(), text.end(), allowed)) return {};
    // strtod reads up to a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The whole text has to be used up: "1e" stops after the 1 and "2-3" after the 2, so both are
    // refused.
    if (end != copy.c_str() + copy.size()) return {};
    return value;
}

std::optional<double> Seconds(std::string_view text) {
    const std::optional<double> parsed = Decimal(text);
    // "1e999" gets through Decimal as infinity and is stopped here.
    if (!parsed || !std::isfinite(*parsed)) return {};
    const double value = *parsed;
    // Both ends are allowed: "0" and "86400" pass, while "1e5" is 100000 and does not.
    if (value < 0 || value > MaxSeconds) return {};
    return value;
}

std::optional<Reachability> Reach(std::string_view text) {
    if (text == "none") return Reachability::NoNetwork;
    if (text == "local") return Reachability::LocalNetwork;
    if (text == "mobile") return Reachability::MobileData;
    return {};
}

// Fills the command from its word and argument, or says why they do not fit.
std::optional<std::string> Read(std::string_view word, std::string_view argument, ScriptCommand& command) {
    using Kind = ScriptCommand::Kind;
    const bool textual = word == "press" || word == "type" || word == "wait-for";
    if (textual) {
        command.kind = word == "press" ? Kind::Press : word == "type" ? Kind::Type : Kind::WaitFor;
        command.text = std::string(argument);
        // Of these three, only type may stand without a text; it then types an empty one.
        if (argument.empty() && command.kind != Kind::Type) return std::string(word) + " needs a text";
        return std::nullopt;
    }
    if (word == "timeout" || word == "sleep") {
        // The kind is set before the argument is checked; that does no harm, because
        // ParseScriptLine drops the command when a problem comes back.
        command.kind = word == "timeout" ? Kind::Timeout : Kind::Sleep;
        auto seconds = Seconds(argument);
        if (!seconds) return std::string(word) + " needs a number of seconds from 0 to 86400";
        command.seconds = *seconds;
        return std::nullopt;
    }
    if (word == "network") {
        command.kind = Kind::Network;
        auto reach = Reach(argument);
        if (!reach) return "network needs none, local or mobile";
        command.reach = *reach;
        return std::nullopt;
    }
    if (word == "say" || word == "wait-for-command") {
        command.kind = word == "say" ? Kind::Say : Kind::WaitForCommand;
        command.text = std::string(argument);
        if (argument.empty()) return std::string(word) + " needs a phrase";
        return std::nullopt;
    }
    // Empty dictation is allowed: it is what a glasses dictation of silence gives.
    if (word == "dictate") {
        command.kind = Kind::Dictate;
        command.text = std::string(argument);
        return std::nullopt;
    }
    if (word == "dictation-fails") {
        command.kind = Kind::DictationFails;
        if (!argument.empty()) return "dictation-fails takes no argument";
        return std::nullopt;
    }
    if (word == "accept") {
        command.kind = Kind::Accept;
        if (!argument.empty()) return "accept takes no argument";
        return std::nullopt;
    }
    if (word == "quit") {
        command.kind = Kind::Quit;
        if (!argument.empty()) return "quit takes no argument";
        return std::nullopt;
    }
    // Words are matched whole and by case, so "Press" ends up here, and so does a word parted from
    // its argument by a tab.
    return "unknown command \"" + std::string(word) + "\"";
}

}  // namespace

ParsedLine ParseScriptLine(std::string_view text, int number) {
    ParsedLine parsed;
    const std::string_view line = TrimStart(TrimEnd(text));
    if (line.empty() || line.front() == '#') return parsed;
    const auto space = line.find(' ');
    ScriptCommand command;
    command.line = number;
    command.source = std::string(line);
    // Only the first space separates: "press Log in" gives "press" and "Log in", and a second
    // space would belong to the argument. Without a space the whole line is the word.
    const std::string_view argument = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (auto problem = Read(line.substr(0, space), argument, command)) {
        parsed.error = "script line " + std::to_string(number) + ": " + *problem + ": " + command.source;
        return parsed;
    }
    parsed.command = std::move(command);
    return parsed;
}

ParsedScript ParseScript(std::string_view text) {
    ParsedScript parsed;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        ParsedLine line = ParseScriptLine(text.substr(0, end), ++number);
        // Without a line end the rest was the last line, and the empty view ends the loop. A final
        // '\n' leaves nothing behind it, so it adds no extra line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.error) {
            parsed.error = std::move(line.error);
            // One wrong line drops the commands before it as well: a script file runs whole or not
            // at all.
            parsed.commands.clear();
            return parsed;
        }
        if (line.command) parsed.commands.push_back(std::move(*line.command));
    }
    return parsed;
}

ParsedScript LoadScript(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {{}, "Cannot read the script " + file + "."};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return ParseScript(text);
}

ScriptStream::ScriptStream(int fd) : fd(fd) {}

ParsedScript ScriptStream::Read() {
    ParsedScript parsed;
    char chunk[4096];
    while (!ended) {
        pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
        // A timeout of 0 looks without waiting, so a frame is never held up. If nothing is there,
        // the next call looks again.
        if (::poll(&waiting, 1, 0) <= 0) break;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the input; a read error other than an interruption ends the stream in
        // the same way.
        if (got <= 0) {
            ended = true;
            // A last line without its line end still counts.
            if (!pending.empty()) pending += '\n';
        } else {
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        if (TakeLines(parsed)) break;
    }
    return parsed;
}

// Parses the complete lines held; true when one of them was wrong.
bool ScriptStream::TakeLines(ParsedScript& parsed) {
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        ParsedLine line = ParseScriptLine(std::string_view(pending).substr(start, end - start), ++lines);
        start = end + 1;
        if (line.error) {
            parsed.error = std::move(line.error);
            ended = true;
            return true;
        }
        if (line.command) parsed.commands.push_back(std::move(*line.command));
    }
    // Parsed lines are removed in one go; "quit\npre" leaves "pre" to be completed by a later
    // read.
    pending.erase(0, start);
    return false;
}

}  // namespace tarvex
