/*
 * Lists the folders that uploads depend on and reports the first whose free space is under the
 * configured floor. A folder that statvfs cannot answer for is passed over, and exactly the
 * minimum still passes.
 */
#include "DiskSpace.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "db/Store.h"

namespace tarvex::server {

namespace {

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
    // What an unprivileged writer may still use.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

}  // namespace

std::optional<std::string> DiskBelowFloor(const ServerOptions& options) {
    std::vector<std::filesystem::path> folders;
    if (!IsPostgresUrl(options.dbPath)) {
        // Made absolute first: a bare name such as store.db has an empty parent path.
        std::filesystem::path store = std::filesystem::absolute(options.dbPath).parent_path();
        folders.push_back(store);
    }
    std::error_code ignored;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    folders.push_back(temporary.empty() ? std::filesystem::path("/tmp") : temporary);
    for (const auto& folder : folders) {
        auto free = FreeBytes(folder);
        if (free && *free < options.minFreeDiskBytes) {
            // The shift by 20 rounds down to whole units of 1048576 bytes, so 1572864 free bytes
            // print as 1.
            return folder.string() + " has " + std::to_string(*free >> 20) + " MB free, below --min-free-disk (" +
                   std::to_string(options.minFreeDiskBytes >> 20) + " MB)";
        }
    }
    return std::nullopt;
}

}  // namespace tarvex::server
