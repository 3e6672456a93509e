#pragma once

#include "platform/DiagnosticLog.h"

namespace tarvex {

// The diagnostic log of the browser edition: the page's console, where the
// browser's developer tools (and the tests) read it.
class ConsoleLog final : public DiagnosticLog {
public:
    void Info(std::string_view text) override;
    void Warning(std::string_view text) override;
    void Error(std::string_view text) override;
};

}  // namespace tarvex
