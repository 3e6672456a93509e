#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/Prefs.h"

namespace tarvex {

class DiagnosticLog;

// Preferences kept as one JSON object of strings in a file. Every write
// replaces the file atomically (temporary file, fsync, rename), so a crash
// leaves either the old or the new store, never a torn one. A store that
// cannot be read, is not such an object or is larger than Limit reads as
// empty, reported once.
class FilePrefs final : public Prefs {
public:
    // Two short keys need a few hundred bytes; a larger file is not ours.
    static constexpr std::size_t Limit = 1024 * 1024;

    FilePrefs(std::filesystem::path file, DiagnosticLog& log);

    std::string Get(std::string_view key) const override;
    void Set(std::string_view key, std::string_view value) override;

private:
    void Load();
    bool Save() const;
    void Report(const std::string& what) const;

    std::filesystem::path file;
    DiagnosticLog& log;
    std::map<std::string, std::string, std::less<>> values;
};

}  // namespace tarvex
