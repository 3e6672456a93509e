#include "RequestLog.h"

#include <cstdio>

namespace tarvex::server {

namespace {

// Paths come from clients: keep them to one printable line.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 200)) {
        auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
    }
    return out;
}

}  // namespace

void RequestLog::Request(std::string_view method, std::string_view path, int status, double latencyMs) {
    char latency[32] = "-";
    if (latencyMs >= 0) std::snprintf(latency, sizeof latency, "%.1fms", latencyMs);
    // One write per line: the log is often unbuffered standard error.
    std::string line = Printable(method);
    line.append(" ").append(Printable(path)).append(" ").append(std::to_string(status)).append(" ");
    line.append(latency).append("\n");
    std::lock_guard lock(mutex);
    out.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
}

void RequestLog::Note(std::string_view text) {
    std::lock_guard lock(mutex);
    out << Printable(text) << '\n' << std::flush;
}

void RequestLog::NoteRarely(std::string_view text, std::int64_t nowSeconds) {
    constexpr std::int64_t Interval = 60;
    std::lock_guard lock(mutex);
    if (lastRareNote && nowSeconds - *lastRareNote < Interval) return;
    lastRareNote = nowSeconds;
    out << Printable(text) << '\n' << std::flush;
}

}  // namespace tarvex::server
