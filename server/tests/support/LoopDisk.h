#pragma once

#include <cstddef>
#include <string>

#include "TempDir.h"

namespace tarvex::server {

// An ext4 file system of its own, in an image file on a loop device and
// mounted at Path(), so a test can read the device's raw bytes afterwards:
// what the file system freed or overwrote is there as the disk has it. Needs
// root and a free loop device; without them Mounted() is false.
class LoopDisk {
public:
    explicit LoopDisk(std::size_t bytes);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool Mounted() const { return mounted; }
    const std::string& Path() const { return mountPoint.Path(); }
    // Unmounts (which writes everything back) and returns every byte of
    // the device.
    std::string RawBytes();

private:
    void Unmount();
    TempDir backing;
    TempDir mountPoint;
    std::string device;
    bool mounted = false;
};

}  // namespace tarvex::server
