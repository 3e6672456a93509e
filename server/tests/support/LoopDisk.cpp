/*
 * Builds a disk in steps that each need the one before: an image file, its size, an ext4 file
 * system, a loop device, a mount. The first step to fail ends the constructor with nothing
 * mounted. Teardown goes the other way and clears the state, so it can run for the raw bytes and
 * again in the destructor.
 */
#include "LoopDisk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tarvex::server {

namespace {

// The first line a command prints; empty when it fails.
std::string FirstLine(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    std::array<char, 256> line{};
    std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
    // The exit status is known only here, so a line printed by a failing command is dropped.
    if (::pclose(pipe) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

LoopDisk::LoopDisk(std::size_t bytes) {
    if (::geteuid() != 0) return;
    std::string image = backing.File("disk.img");
    std::FILE* made = std::fopen(image.c_str(), "w");
    if (!made) return;
    std::fclose(made);
    if (::truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) return;
    if (std::system(("mkfs.ext4 -q -F " + image + " >/dev/null 2>&1").c_str()) != 0) return;
    device = FirstLine("losetup -f --show " + image);
    if (device.empty()) return;
    mounted = ::mount(device.c_str(), Path().c_str(), "ext4", 0, nullptr) == 0;
    if (!mounted) {
        // Detached at once, so a failed mount does not keep the loop device.
        std::system(("losetup -d " + device).c_str());
        device.clear();
    }
}

LoopDisk::~LoopDisk() { Unmount(); }

void LoopDisk::Unmount() {
    if (mounted) ::umount2(Path().c_str(), 0);
    mounted = false;
    if (!device.empty()) std::system(("losetup -d " + device + " >/dev/null 2>&1").c_str());
    device.clear();
}

std::string LoopDisk::RawBytes() {
    Unmount();
    return ReadWholeFile(backing.File("disk.img"));
}

}  // namespace tarvex::server
