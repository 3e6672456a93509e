/*
 * Picks the app's data directory and creates it on request. DataDirectory decides purely from its
 * parameters, while DataDirectoryFromArgs collects them from the arguments, the environment and
 * the user database.
 */
#include "platform/desktop/system/DataDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tarvex {
namespace {

// The first match wins. A bare flag at the very end gives nullopt, and "--data-dir=" gives an
// empty string, which DataDirectory passes over as well.
std::optional<std::string> DataDirFlag(int argc, const char* const* argv) {
    constexpr std::string_view Flag = "--data-dir";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == Flag && i + 1 < argc) return std::string(argv[i + 1]);
        // Testing for '=' right after the name keeps "--data-dirs=x" from matching.
        if (arg.starts_with(Flag) && arg.size() > Flag.size() && arg[Flag.size()] == '=')
            return std::string(arg.substr(Flag.size() + 1));
    }
    return std::nullopt;
}

const char* HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : nullptr;
}

}  // namespace

std::filesystem::path DataDirectory(const std::optional<std::string>& flag, const char* xdgConfigHome,
                                    const char* home) {
    if (flag && !flag->empty()) return *flag;
    if (xdgConfigHome && *xdgConfigHome == '/') return std::filesystem::path(xdgConfigHome) / "tarvex";
    // With no home known the path is relative: ./.config/tarvex under the working directory.
    return std::filesystem::path(home && *home ? home : ".") / ".config" / "tarvex";
}

std::filesystem::path DataDirectoryFromArgs(int argc, const char* const* argv) {
    return DataDirectory(DataDirFlag(argc, argv), std::getenv("XDG_CONFIG_HOME"), HomeDirectory());
}

bool EnsureDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    // Only a directory made here is narrowed to its owner; an existing one is left as it is.
    if (std::filesystem::create_directories(dir, ec)) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    }
    // Holds an error from creating the directory or from narrowing its permissions; either one
    // counts as failure.
    if (ec) return false;
    return std::filesystem::is_directory(dir, ec);
}

}  // namespace tarvex
