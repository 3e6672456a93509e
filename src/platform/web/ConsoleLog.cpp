/*
 * Writes each log entry to the browser's console, with a level number choosing between its info,
 * warn and error calls.
 */
#include "platform/web/ConsoleLog.h"

#include <emscripten/emscripten.h>

#include <string>

namespace tarvex {
namespace {

void Write(int level, std::string_view text) {
    // UTF8ToString reads up to a NUL, which a string_view need not have, so the text is copied
    // first.
    const std::string line(text);
    EM_ASM(
        {
            const text = UTF8ToString($1);
            if ($0 == 2)
                console.error(text);
            else if ($0 == 1)
                console.warn(text);
            else
                console.info(text);
        },
        level, line.c_str());
}

}  // namespace

void ConsoleLog::Info(std::string_view text) { Write(0, text); }
void ConsoleLog::Warning(std::string_view text) { Write(1, text); }
void ConsoleLog::Error(std::string_view text) { Write(2, text); }

}  // namespace tarvex
