#include "RequestLog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarvex::server {

namespace {

// Paths come from clients and the log often goes to a terminal: every byte
// outside printable ASCII is written as \xNN, so no control, C1 or
// direction character gets through, whatever the terminal makes of UTF-8.
// A backslash is escaped too, so a client cannot forge an escape.
std::string Printable(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text.substr(0, 200)) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out.push_back(c);
            continue;
        }
        out += "\\x";
        out.push_back(Hex[byte >> 4]);
        out.push_back(Hex[byte & 0xf]);
    }
    return out;
}

}  // namespace

std::string PriorityPrefix(Priority priority) { return "<" + std::to_string(static_cast<int>(priority)) + ">"; }

bool LogsToJournal() { return std::getenv("JOURNAL_STREAM") != nullptr; }

void RequestLog::Request(std::string_view client, std::string_view method, std::string_view path, int status,
                         double latencyMs) {
    if (!everyRequest && status < 500) return;
    char latency[32] = "-";
    if (latencyMs >= 0) std::snprintf(latency, sizeof latency, "%.1fms", latencyMs);
    // One write per line: the log is often unbuffered standard error.
    std::string line = Printable(client.empty() ? "-" : client);
    line.append(" ").append(Printable(method)).append(" ").append(Printable(path)).append(" ");
    line.append(std::to_string(status)).append(" ").append(latency).append("\n");
    Write(status >= 500 ? Priority::Warning : Priority::Info, line);
}

void RequestLog::Note(std::string_view text, Priority priority) { Write(priority, Printable(text) + "\n"); }

void RequestLog::NoteRarely(std::string_view text, std::int64_t nowSeconds, Priority priority) {
    constexpr std::int64_t Interval = 60;
    {
        std::lock_guard lock(mutex);
        const std::string_view kind = text.substr(0, text.find(':'));
        auto last = lastRareNote.find(kind);
        if (last != lastRareNote.end() && nowSeconds - last->second < Interval) return;
        lastRareNote[std::string(kind)] = nowSeconds;
    }
    Write(priority, Printable(text) + "\n");
}

void RequestLog::Write(Priority priority, const std::string& text) {
    const std::string line = priorities ? PriorityPrefix(priority) + text : text;
    if (!out) {
        // Lines are short, so each write is whole and lines never mix.
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t written = ::write(fd, line.data() + done, line.size() - done);
            if (written <= 0) return;
            done += static_cast<std::size_t>(written);
        }
        return;
    }
    std::lock_guard lock(mutex);
    out->write(line.data(), static_cast<std::streamsize>(line.size())).flush();
}

}  // namespace tarvex::server
