/*
 * Mounts a size-limited tmpfs over a temporary folder and fills, frees or remounts it.
 */
#include "SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

namespace tarvex::server {

SmallDisk::SmallDisk(std::size_t bytes) {
    std::string options = "size=" + std::to_string(bytes);
    mounted = mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Runs before dir is destroyed, so TempDir can then remove the bare mount point; MNT_DETACH
    // unmounts even while files there are open.
    if (mounted) umount2(dir.Path().c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
    int fd = open((dir.Path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    std::vector<char> block(4096, 'f');
    // Writes until the file system refuses more.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

void SmallDisk::Free() { unlink((dir.Path() + "/filler").c_str()); }

bool SmallDisk::MakeReadOnly() {
    return mounted && mount("tmpfs", dir.Path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace tarvex::server
