/*
 * Keeps each logged line in order, prefixed by its level, for tests to search.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/DiagnosticLog.h"

namespace tarvex {

class FakeDiagnosticLog final : public DiagnosticLog {
public:
    void Info(std::string_view text) override { lines.push_back("I " + std::string(text)); }
    void Warning(std::string_view text) override { lines.push_back("W " + std::string(text)); }
    void Error(std::string_view text) override { lines.push_back("E " + std::string(text)); }

    // The prefix is searched too, so Error("disk full") is found by "E disk" as well as "full".
    bool Contains(std::string_view part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> lines;
};

}  // namespace tarvex
