#include "platform/desktop/system/StreamLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace tarvex {
namespace {

// One entry per line: a line break or control character from outside text
// cannot forge further entries.
std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            line += '?';
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

}  // namespace

// The log names the service, the device and what went wrong: for the user's
// eyes only, like the preferences beside it.
StreamLog::StreamLog(std::optional<std::filesystem::path> file) {
    if (!file) return;
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    std::filesystem::permissions(*file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
    out.open(*file, std::ios::app);
}

void StreamLog::Write(std::string_view level, std::string_view text) {
    const std::string line = std::string(level) + " " + OneLine(text) + "\n";
    std::cerr << line << std::flush;
    if (out.is_open()) out << line << std::flush;
}

}  // namespace tarvex
