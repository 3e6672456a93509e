/*
 * Request bodies are encrypted as they arrive and written to a temporary file, then read back and
 * decrypted piece by piece. Append seals with one cipher that runs on from call to call, so size
 * is both the write offset and the key stream's position. Replay starts a second cipher from the
 * same key and counter and walks the file from offset 0. A spool that ends without a write error
 * can pass its descriptor to SpoolFiles, which hands it to a later spool under a mutex.
 */
#include "BodySpool.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

namespace tarvex::server {

// A key stream from the spool's start: CTR mode encrypts and decrypts alike.
struct BodySpool::Cipher {
    Cipher(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 16>& counter)
        : ctx(EVP_CIPHER_CTX_new()) {
        ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), counter.data()) == 1;
    }
    ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    // From bytes into out, which may be the same place.
    bool Apply(const char* bytes, char* out, std::size_t size) {
        const auto* in = reinterpret_cast<const unsigned char*>(bytes);
        auto* data = reinterpret_cast<unsigned char*>(out);
        for (std::size_t done = 0; done < size;) {
            // EVP_EncryptUpdate takes its length as an int, so a piece is at most 1 << 30 bytes.
            // CTR puts out as many bytes as it takes in, which is why done moves on by piece.
            int piece = static_cast<int>(std::min<std::size_t>(size - done, 1 << 30));
            int written = 0;
            if (!ok || EVP_EncryptUpdate(ctx, data + done, &written, in + done, piece) != 1) return false;
            done += static_cast<std::size_t>(piece);
        }
        return true;
    }
    EVP_CIPHER_CTX* ctx;
    bool ok = false;
};

BodySpool::BodySpool(std::size_t limit, SpoolFiles* files) : files(files), limit(limit) {
    // Either early return leaves fd at -1, so Opened is false without a key or a working cipher.
    // Append needs an opened spool.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
        RAND_bytes(counter.data(), static_cast<int>(counter.size())) != 1)
        return;
    sealing = std::make_unique<Cipher>(key, counter);
    if (!sealing->ok) return;
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (folder.empty()) folder = "/tmp";
    if (files) fd = files->Take();
    if (fd < 0) fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

BodySpool::~BodySpool() {
    // A file whose write failed may have a hole or a short end: not kept.
    if (fd >= 0 && files && error == 0)
        files->Give(fd);
    else if (fd >= 0)
        ::close(fd);
    OPENSSL_cleanse(key.data(), key.size());
}

bool BodySpool::Append(std::string_view bytes) {
    // size never passes limit, so the subtraction cannot wrap, while size + bytes.size() could.
    // With a limit of 100 and 90 held, 10 bytes fit and 11 set tooLarge with nothing written.
    if (bytes.size() > limit - size) {
        tooLarge = true;
        return false;
    }
    // Sealed a piece at a time, so the plaintext is never copied whole.
    std::array<char, 64 * 1024> sealed;
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t piece = std::min(sealed.size(), bytes.size() - done);
        if (!sealing->Apply(bytes.data() + done, sealed.data(), piece)) {
            error = EIO;
            return false;
        }
        if (!WriteAll(sealed.data(), piece, size + done)) return false;
        done += piece;
    }
    size += bytes.size();
    return true;
}

bool BodySpool::WriteAll(const char* bytes, std::size_t count, std::size_t at) {
    std::size_t done = 0;
    while (done < count) {
        // An explicit offset leaves the descriptor's own position out of it, so a reused file
        // needs no rewind.
        ssize_t written = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(at + done));
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool BodySpool::Replay(const Room& room, const Placed& placed) const {
    Cipher opening(key, counter);
    for (std::size_t at = 0; at < size;) {
        // room must give no more than it is asked for: the span's length sets the read, and a
        // reused file may hold older bytes past size.
        std::span<char> into = room(std::min(ReplayPiece, size - at));
        ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
        if (got <= 0 || !opening.Apply(into.data(), into.data(), static_cast<std::size_t>(got))) return false;
        at += static_cast<std::size_t>(got);
        if (!placed(static_cast<std::size_t>(got))) return true;
    }
    return true;
}

int SpoolFiles::Take() {
    std::lock_guard lock(mutex);
    if (fds.empty()) return -1;
    int fd = fds.back();
    fds.pop_back();
    return fd;
}

void SpoolFiles::Give(int fd) {
    // What the file holds is as large as the largest body it ever held.
    struct stat file {};
    bool small = ::fstat(fd, &file) == 0 && static_cast<std::size_t>(file.st_size) <= largest;
    if (small) {
        std::lock_guard lock(mutex);
        if (fds.size() < most) {
            fds.push_back(fd);
            return;
        }
    }
    ::close(fd);
}

void SpoolFiles::Clear() {
    std::vector<int> gone;
    {
        std::lock_guard lock(mutex);
        gone.swap(fds);
    }
    // Closed after the lock is released, so Take and Give need not wait for it.
    for (int fd : gone) ::close(fd);
}

std::size_t SpoolFiles::Kept() const {
    std::lock_guard lock(mutex);
    return fds.size();
}

}  // namespace tarvex::server
