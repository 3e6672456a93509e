#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

// A request body kept in an unnamed temporary file while it arrives, as a
// reverse proxy does: a large upload then holds disk, not the memory other
// requests need, however slowly it comes. The file has no name at any time
// (O_TMPFILE), is readable by this process only, and is gone once this
// object is, also when the process dies. What it holds is encrypted
// (AES-256-CTR) with a key made for this body and held only in memory, so
// the blocks the file system frees (or writes back, or a swap holds) never
// carry the upload's bytes.
class SpoolFiles;

class BodySpool {
public:
    // An unnamed file in the system's temporary folder (TMPDIR, else /tmp)
    // taking at most limit bytes, one of files when it keeps one; Opened is
    // false when there is none.
    explicit BodySpool(std::size_t limit, SpoolFiles* files = nullptr);
    ~BodySpool();
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;

    bool Opened() const { return fd >= 0; }
    // False when the bytes would pass the limit (TooLarge) or the write failed.
    bool Append(std::string_view bytes);
    bool TooLarge() const { return tooLarge; }
    // The errno of the write that failed; 0 while none has.
    int Error() const { return error; }
    std::size_t Size() const { return size; }
    // Where the bytes are handed back: room for up to so many of them,
    // where they are to end up, so they are read and opened in place; then
    // how many were put there, false to stop.
    using Room = std::function<std::span<char>(std::size_t most)>;
    using Placed = std::function<bool(std::size_t bytes)>;
    // Hands the bytes back in order, in pieces, until placed returns false;
    // false when the file could not be read.
    bool Replay(const Room& room, const Placed& placed) const;

private:
    struct Cipher;
    static constexpr std::size_t ReplayPiece = 64 * 1024;
    bool WriteAll(const char* bytes, std::size_t count, std::size_t at);
    SpoolFiles* files;
    int fd = -1;
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> counter{};  // where the key stream starts
    std::unique_ptr<Cipher> sealing;         // runs on with each Append
    std::size_t limit;
    std::size_t size = 0;
    bool tooLarge = false;
    int error = 0;
};

// Spool files kept from one upload for the next. A new file costs the file
// system its blocks and pages on every write and their release at the
// close, more than writing and reading the body; a kept file is written
// over in place. What an earlier body left in it beyond the new one's end
// is sealed with a key that is gone, and is never read.
class SpoolFiles {
public:
    // Keeps at most count files, of at most bytes each.
    SpoolFiles(std::size_t count, std::size_t bytes) : most(count), largest(bytes) {}
    ~SpoolFiles() { Clear(); }
    SpoolFiles(const SpoolFiles&) = delete;
    SpoolFiles& operator=(const SpoolFiles&) = delete;

    // A kept file, or -1 when none is.
    int Take();
    // Keeps the file when there is room and it holds at most the size kept;
    // else closes it.
    void Give(int fd);
    // Closes every kept file, so an idle service holds no disk for them.
    void Clear();
    std::size_t Kept() const;

private:
    mutable std::mutex mutex;
    const std::size_t most;
    const std::size_t largest;
    std::vector<int> fds;
};

}  // namespace tarvex::server
