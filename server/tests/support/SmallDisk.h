#pragma once

#include <cstddef>
#include <string>

#include "TempDir.h"

namespace tarvex::server {

// A small file system of its own (tmpfs), where the test may mount one, so a
// test can fill it up or make it read-only. Without the right to mount,
// Mounted() is false and the folder is an ordinary one.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted; }
    const std::string& Path() const { return dir.Path(); }

    // Takes every free byte with a filler file, and gives them back.
    void Fill();
    void Free();
    // Remounts read-only; false when that is not possible.
    bool MakeReadOnly();

private:
    TempDir dir;
    bool mounted = false;
};

}  // namespace tarvex::server
