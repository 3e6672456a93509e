#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarvex::server {

// How much a line matters, as syslog and the journal rank it.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// "<3>": the prefix by which the journal takes a line's priority from a
// service's standard output or error.
std::string PriorityPrefix(Priority priority);

// Whether standard error goes to the journal (systemd says so in
// JOURNAL_STREAM), so lines should carry their priority.
bool LogsToJournal();

// The service's log: one line per request (client, method, path, status,
// latency) and short notes. Callers never pass keys, form fields or image
// bytes. With priorities, every line starts with its PriorityPrefix. Without
// `everyRequest`, only requests answered 5xx get a line; notes are kept.
class RequestLog {
public:
    explicit RequestLog(std::ostream& out, bool priorities = false) : out(&out), priorities(priorities) {}
    // Straight to a file descriptor, one write per line and no lock, so the
    // network threads never queue behind each other's log lines.
    explicit RequestLog(int fd, bool priorities = false, bool everyRequest = true)
        : fd(fd), priorities(priorities), everyRequest(everyRequest) {}

    // latencyMs below 0: not measured (the request failed before routing).
    // A request answered 5xx is a warning.
    void Request(std::string_view client, std::string_view method, std::string_view path, int status, double latencyMs);
    void Note(std::string_view text, Priority priority = Priority::Info);
    // A note about a fault that may repeat on every request: written only
    // when the last such note is a minute old or more (nowSeconds: UTC).
    void NoteRarely(std::string_view text, std::int64_t nowSeconds, Priority priority = Priority::Error);

private:
    void Write(Priority priority, const std::string& line);

    std::mutex mutex;
    std::ostream* out = nullptr;
    int fd = -1;
    const bool priorities = false;
    const bool everyRequest = true;
    // When each kind of rare note (its text up to the first colon) was last
    // written: one fault's notes never hide another's.
    std::map<std::string, std::int64_t, std::less<>> lastRareNote;
};

}  // namespace tarvex::server
