#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/DiagnosticLog.h"

namespace tarvex {

// Writes the diagnostic log to stderr and, when given a file, appends it there too.
class StreamLog final : public DiagnosticLog {
public:
    explicit StreamLog(std::optional<std::filesystem::path> file = std::nullopt);

    void Info(std::string_view text) override { Write("I", text); }
    void Warning(std::string_view text) override { Write("W", text); }
    void Error(std::string_view text) override { Write("E", text); }

private:
    void Write(std::string_view level, std::string_view text);

    std::ofstream out;
};

}  // namespace tarvex
