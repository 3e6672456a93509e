/*
 * Holds string preferences in a map that is loaded once at construction and written out whole on
 * each Set. Get answers from the map alone. A store that cannot be used leaves the map empty, and
 * a failed save is logged while the map keeps the new value for this run.
 */
#include "platform/desktop/system/FilePrefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/BoundedFile.h"
#include "platform/DiagnosticLog.h"

namespace tarvex {
namespace {

std::string Errno() { return std::strerror(errno); }

// Makes the rename itself durable, not only the file's contents.
void SyncDirectory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: by now the rename has happened, so failing here does not fail the save.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// write may take fewer bytes than offered, so the loop resumes at done, and a call interrupted by
// a signal is repeated.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FilePrefs::FilePrefs(std::filesystem::path file, DiagnosticLog& log) : file(std::move(file)), log(log) { Load(); }

std::string FilePrefs::Get(std::string_view key) const {
    auto it = values.find(key);
    // A key that was never set reads the same as one set to empty text.
    return it == values.end() ? std::string() : it->second;
}

void FilePrefs::Set(std::string_view key, std::string_view value) {
    values.insert_or_assign(std::string(key), std::string(value));
    Save();
}

void FilePrefs::Load() {
    std::error_code ec;
    // A file that does not exist yet is an ordinary empty store, so nothing is logged.
    if (!std::filesystem::exists(file, ec)) return;
    const BoundedText read = ReadBoundedFile(file, FilePrefs::Limit);
    if (read.problem == BoundedText::Problem::TooLarge) return Report("is larger than " + SizeText(FilePrefs::Limit));
    if (read.problem) return Report("cannot be read");
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so ends in the report below.
    const auto json = nlohmann::json::parse(read.text, nullptr, false);
    if (!json.is_object()) return Report("is not a preferences store");
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            // One wrong value empties the whole store: {"a":"x","b":1} has already added a when b
            // is refused.
            values.clear();
            return Report("holds a value that is not text");
        }
        values.emplace(key, value.get<std::string>());
    }
}

void FilePrefs::Report(const std::string& what) const {
    log.Warning("Preferences file " + file.string() + " " + what + "; starting with empty preferences");
}

bool FilePrefs::Save() const {
    const nlohmann::json json(values);
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw out of Set.
    const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::filesystem::path temp = file;
    // Kept beside the target, since rename cannot cross file systems.
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        log.Error("Cannot write preferences " + temp.string() + ": " + Errno());
        return false;
    }
    // The contents must reach the disk before the rename, or a crash could leave the real name on
    // an incomplete file.
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // Taken now because close may overwrite errno.
    const std::string writeError = written ? "" : Errno();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), file.c_str()) != 0) {
        log.Error("Cannot save preferences " + file.string() + ": " + (written ? Errno() : writeError));
        ::unlink(temp.c_str());
        return false;
    }
    SyncDirectory(file.parent_path());
    return true;
}

}  // namespace tarvex
