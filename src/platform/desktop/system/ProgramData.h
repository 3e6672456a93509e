#pragma once

#include <filesystem>

namespace tarvex {

// A run-time data file the program ships under share/tarvex (relative: its
// path there). Looked for beside the executable first (BIN/../share/tarvex,
// so an unpacked package works from any folder), then under the install
// prefix the program was built for; when neither holds it, fallback (the
// copy the build tree made).
std::filesystem::path FindProgramData(const std::filesystem::path& relative, const std::filesystem::path& fallback);

}  // namespace tarvex
