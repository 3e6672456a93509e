#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvex {

// Where the app keeps its preferences and log: the --data-dir argument, else
// $XDG_CONFIG_HOME/tarvex, else ~/.config/tarvex. XDG_CONFIG_HOME counts only
// when it is an absolute path.
std::filesystem::path DataDirectory(const std::optional<std::string>& flag, const char* xdgConfigHome,
                                    const char* home);
// The same from the command line and the process environment.
std::filesystem::path DataDirectoryFromArgs(int argc, const char* const* argv);
// Creates the directory (owner-only) if needed; false when it cannot be made.
bool EnsureDirectory(const std::filesystem::path& dir);

}  // namespace tarvex
