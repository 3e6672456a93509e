/*
 * Returns the first candidate path that exists, or fallback without checking it.
 */
#include "platform/desktop/system/ProgramData.h"

#include <system_error>

namespace tarvex {

std::filesystem::path FindProgramData(const std::filesystem::path& relative, const std::filesystem::path& fallback) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up from the program file: /opt/app/bin/tarvex looks in /opt/app/share/tarvex.
        // An unreadable link skips this candidate.
        fs::path beside = program.parent_path().parent_path() / "share/tarvex" / relative;
        if (fs::exists(beside, ec)) return beside;
    }
    fs::path installed = fs::path(TARVEX_INSTALLED_DATA_DIR) / relative;
    if (fs::exists(installed, ec)) return installed;
    return fallback;
}

}  // namespace tarvex
