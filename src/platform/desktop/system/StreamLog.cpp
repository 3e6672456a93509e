#include "platform/desktop/system/StreamLog.h"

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

StreamLog::StreamLog(std::optional<std::filesystem::path> file) {
    if (file) out.open(*file, std::ios::app);
}

void StreamLog::Write(std::string_view level, std::string_view text) {
    const std::string line = std::string(level) + " " + OneLine(text) + "\n";
    std::cerr << line << std::flush;
    if (out.is_open()) out << line << std::flush;
}

}  // namespace tarvex
