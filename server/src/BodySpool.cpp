#include "BodySpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

namespace tarvex::server {

BodySpool::BodySpool(std::size_t limit) : limit(limit) {
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (folder.empty()) folder = "/tmp";
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

BodySpool::~BodySpool() {
    if (fd >= 0) ::close(fd);
}

bool BodySpool::Append(std::string_view bytes) {
    if (bytes.size() > limit - size) {
        tooLarge = true;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size + done));
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    size += bytes.size();
    return true;
}

bool BodySpool::Replay(const std::function<bool(std::string_view)>& feed) const {
    std::array<char, 64 * 1024> piece;
    for (std::size_t at = 0; at < size;) {
        ssize_t got = ::pread(fd, piece.data(), std::min(piece.size(), size - at), static_cast<off_t>(at));
        if (got <= 0) return false;
        at += static_cast<std::size_t>(got);
        if (!feed({piece.data(), static_cast<std::size_t>(got)})) return true;
    }
    return true;
}

}  // namespace tarvex::server
