#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarvex::server {

// The service's log: one line per request (method, path, status, latency)
// and short notes. Callers never pass keys, form fields or image bytes.
class RequestLog {
public:
    explicit RequestLog(std::ostream& out) : out(&out) {}
    // Straight to a file descriptor, one write per line and no lock, so the
    // network threads never queue behind each other's log lines.
    explicit RequestLog(int fd) : fd(fd) {}

    // latencyMs below 0: not measured (the request failed before routing).
    void Request(std::string_view method, std::string_view path, int status, double latencyMs);
    void Note(std::string_view text);
    // A note about a fault that may repeat on every request: written only
    // when the last such note is a minute old or more (nowSeconds: UTC).
    void NoteRarely(std::string_view text, std::int64_t nowSeconds);

private:
    void Write(const std::string& line);

    std::mutex mutex;
    std::ostream* out = nullptr;
    int fd = -1;
    std::optional<std::int64_t> lastRareNote;
};

}  // namespace tarvex::server
