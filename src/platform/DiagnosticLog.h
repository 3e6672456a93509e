#pragma once

#include <string_view>

namespace tarvex {

// The app's own diagnostic log (not the conversation log the technician sees).
class DiagnosticLog {
public:
    virtual ~DiagnosticLog() = default;
    virtual void Info(std::string_view text) = 0;
    virtual void Warning(std::string_view text) = 0;
    virtual void Error(std::string_view text) = 0;
};

}  // namespace tarvex
