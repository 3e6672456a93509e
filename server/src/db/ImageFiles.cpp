#include "db/ImageFiles.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Keys.h"
#include "db/Store.h"

namespace tarvex::server {

namespace {

constexpr std::size_t KeySize = 32;
constexpr std::size_t NonceSize = 12;
constexpr std::size_t TagSize = 16;
constexpr std::size_t NameBytes = 16;
// A file's own key leads it, after a mark that tells it from the files whose
// key their row holds (written before keys moved out of the database) and
// an identity its row holds too: a file written over with another image
// under the same name no longer matches an older row that names it.
constexpr std::string_view KeyMark = "TVK1";
constexpr std::size_t IdentityBytes = 16;
constexpr std::size_t HeaderSize = KeyMark.size() + IdentityBytes + KeySize;
// Sealed and written a piece at a time, so no second copy of a large image
// is held.
constexpr std::size_t Piece = 256 * 1024;

DatabaseError Fault(const std::string& what, const std::filesystem::path& path) {
    return DatabaseError::StorageFault(what + " " + path.string() + ": " + std::strerror(errno));
}

void Random(unsigned char* bytes, std::size_t size) {
    if (RAND_bytes(bytes, static_cast<int>(size)) != 1) throw DatabaseError("the random source failed");
}

bool IsImageName(const std::string& name) {
    return name.size() == 2 * NameBytes && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Spares are hidden files, so nothing takes them for images. Enough of them
// for the photos in flight under a steady load, each replacing one: fewer,
// and files are created and deleted again; the room they hold on the disk
// stays bounded.
constexpr std::string_view SparePrefix = ".spare-";
constexpr std::size_t MostSpares = 64;
constexpr std::int64_t MostSpareBytes = 64 * 1024 * 1024;

bool IsSpareName(const std::string& name) {
    return name.rfind(SparePrefix, 0) == 0 && IsImageName(name.substr(SparePrefix.size()));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext(bool seal, const unsigned char* key, const unsigned char* nonce) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    auto init = seal ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!context || init(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1) {
        throw DatabaseError("the image cipher could not be set up");
    }
    return context;
}

void WriteAll(int fd, const unsigned char* bytes, std::size_t size, const std::filesystem::path& path) {
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw Fault("cannot write", path);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// A file descriptor closed when it goes.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ImageFiles::ImageFiles(std::filesystem::path folder)
    : folder(std::move(folder)), opened(std::filesystem::file_time_type::clock::now()) {}

ImageFiles::~ImageFiles() {
    for (const Spare& spare : spares) ::unlink((folder / spare.name).c_str());
    if (lockFd >= 0) ::close(lockFd);
}

bool ImageFiles::Holds(const std::string& spare) {
    std::lock_guard lock(spareMutex);
    return std::any_of(spares.begin(), spares.end(), [&](const Spare& kept) { return kept.name == spare; });
}

std::string ImageFiles::TakeSpare() {
    std::lock_guard lock(spareMutex);
    if (spares.empty()) return {};
    std::string spare = std::move(spares.back().name);
    spareBytes -= spares.back().bytes;
    spares.pop_back();
    return spare;
}

void ImageFiles::Join() {
    std::lock_guard lock(mutex);
    if (lockFd >= 0) return;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw Fault("cannot make the image folder", folder);
    std::filesystem::path lockFile = folder / ".writers";
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Fault("cannot open", lockFile);
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        throw Fault("cannot lock", lockFile);
    }
    lockFd = fd;
}

void ImageFiles::CheckWritable() {
    Join();
    // An unnamed file: nothing to clean up, whatever happens next.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    std::filesystem::path probe = folder;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        probe = folder / ".probe-XXXXXX";
        std::string name = probe.string();
        fd = ::mkstemp(name.data());
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) throw Fault("cannot make a file in the image folder", folder);
    const char byte = 0;
    bool written = ::write(fd, &byte, 1) == 1;
    int error = errno;
    ::close(fd);
    errno = error;
    if (!written) throw Fault("cannot write into the image folder", folder);
}

ImageFiles::Written ImageFiles::Write(std::string_view bytes) {
    Join();
    std::array<unsigned char, KeySize> key{};
    std::array<unsigned char, NonceSize> nonce{};
    Random(key.data(), key.size());
    Random(nonce.data(), nonce.size());
    CipherContext context = NewContext(true, key.data(), nonce.data());
    std::array<unsigned char, IdentityBytes> identity{};
    Random(identity.data(), identity.size());
    std::array<unsigned char, HeaderSize> header{};
    std::copy(KeyMark.begin(), KeyMark.end(), header.begin());
    std::copy(identity.begin(), identity.end(), header.begin() + KeyMark.size());
    std::copy(key.begin(), key.end(), header.begin() + KeyMark.size() + IdentityBytes);
    OPENSSL_cleanse(key.data(), key.size());
    Written written{
        "", std::string(KeyInFile) + std::string(reinterpret_cast<const char*>(identity.data()), IdentityBytes)};

    // A spare goes back to the name it had, which is durable in the folder
    // already: the folder needs no sync. Should a crash lose that rename, the
    // file is found under its spare's name (see Read and SweepOrphans).
    Fd file{-1};
    bool reused = false;
    if (std::string spare = TakeSpare(); !spare.empty()) {
        std::string name = spare.substr(SparePrefix.size());
        if (::rename((folder / spare).c_str(), (folder / name).c_str()) == 0) {
            file.fd = ::open((folder / name).c_str(), O_WRONLY | O_CLOEXEC);
            if (file.fd < 0) ::unlink((folder / name).c_str());
        }
        reused = file.fd >= 0;
        if (reused) written.name = std::move(name);
    }
    if (!reused) {
        written.name = RandomHex(NameBytes);
        file.fd = ::open((folder / written.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file.fd < 0) throw Fault("cannot create", folder / written.name);
    }
    std::filesystem::path path = folder / written.name;
    try {
        WriteAll(file.fd, header.data(), header.size(), path);
        OPENSSL_cleanse(header.data(), header.size());
        WriteAll(file.fd, nonce.data(), nonce.size(), path);
        {
            // Gone before the syncs below, the longest wait of an ask, and
            // written before it is read: never cleared.
            auto sealed = std::make_unique_for_overwrite<unsigned char[]>(Piece + TagSize);
            for (std::size_t at = 0; at < bytes.size(); at += Piece) {
                std::size_t size = std::min(Piece, bytes.size() - at);
                int out = 0;
                if (EVP_EncryptUpdate(context.get(), sealed.get(), &out,
                                      reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                      static_cast<int>(size)) != 1) {
                    throw DatabaseError("sealing an image failed");
                }
                WriteAll(file.fd, sealed.get(), static_cast<std::size_t>(out), path);
            }
            int out = 0;
            if (EVP_EncryptFinal_ex(context.get(), sealed.get(), &out) != 1 ||
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, sealed.get() + out) != 1) {
                throw DatabaseError("sealing an image failed");
            }
            WriteAll(file.fd, sealed.get(), static_cast<std::size_t>(out) + TagSize, path);
        }
        // A spare may have held a longer image.
        off_t end = ::lseek(file.fd, 0, SEEK_CUR);
        struct stat status {};
        if (reused &&
            (end < 0 || ::fstat(file.fd, &status) != 0 || (status.st_size > end && ::ftruncate(file.fd, end) != 0))) {
            throw Fault("cannot write", path);
        }
        if (::fdatasync(file.fd) != 0) throw Fault("cannot sync", path);
        if (!reused) {
            // A new file's name must be as durable as its bytes.
            Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
            if (dir.fd < 0 || ::fsync(dir.fd) != 0) throw Fault("cannot sync", folder);
        }
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return written;
}

std::string ImageFiles::Read(const std::string& name, const std::string& key) const {
    std::filesystem::path path = folder / name;
    bool keyInFile = key.size() == KeyInFile.size() + IdentityBytes && key.compare(0, KeyInFile.size(), KeyInFile) == 0;
    if (!IsImageName(name) || (!keyInFile && key.size() != KeySize))
        throw DatabaseError("no image file " + path.string());
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    // Under its spare's name when a crash lost its rename back, until the
    // next start puts it back.
    if (file.fd < 0 && errno == ENOENT)
        file.fd = ::open((folder / (std::string(SparePrefix) + name)).c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) throw Fault("cannot open", path);
    std::string sealed;
    char buffer[64 * 1024];
    while (true) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Fault("cannot read", path);
        if (got == 0) break;
        sealed.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t skip = keyInFile ? HeaderSize : 0;
    if (sealed.size() < skip + NonceSize + TagSize)
        throw DatabaseError("the image file " + path.string() + " is cut short");
    if (keyInFile && (sealed.compare(0, KeyMark.size(), KeyMark) != 0 ||
                      sealed.compare(KeyMark.size(), IdentityBytes, key, KeyInFile.size(), IdentityBytes) != 0))
        throw DatabaseError("the image file " + path.string() + " does not open with its key");
    const auto* fileKey =
        reinterpret_cast<const unsigned char*>(keyInFile ? sealed.data() + KeyMark.size() + IdentityBytes : key.data());
    auto* in = reinterpret_cast<unsigned char*>(sealed.data()) + skip;
    std::size_t size = sealed.size() - skip - NonceSize - TagSize;
    CipherContext context = NewContext(false, fileKey, in);
    std::string image(size, '\0');
    int out = 0;
    int last = 0;
    bool ok = EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(image.data()), &out, in + NonceSize,
                                static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, in + NonceSize + size) == 1 &&
              EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(image.data()) + out, &last) == 1;
    OPENSSL_cleanse(sealed.data(), std::min(sealed.size(), HeaderSize));
    if (!ok) throw DatabaseError("the image file " + path.string() + " does not open with its key");
    return image;
}

namespace {

// Overwrites the file's key where it lies and makes that durable, before
// the file is kept as a spare or goes: on a file system that writes a
// file's blocks in place, no copy of the key is left to open what the
// freed or reused blocks still hold. False when it could not.
bool EraseKey(const std::filesystem::path& file) {
    Fd fd{::open(file.c_str(), O_WRONLY | O_CLOEXEC)};
    if (fd.fd < 0) return false;
    const std::array<unsigned char, HeaderSize> zeros{};
    return ::pwrite(fd.fd, zeros.data(), zeros.size(), 0) == static_cast<ssize_t>(zeros.size()) &&
           ::fdatasync(fd.fd) == 0;
}

}  // namespace

void ImageFiles::Remove(const std::vector<std::string>& names) noexcept {
    for (const std::string& name : names) {
        if (!IsImageName(name)) continue;
        std::filesystem::path file = folder / name;
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && EraseKey(file)) {
            std::lock_guard lock(spareMutex);
            if (spares.size() < MostSpares && spareBytes + status.st_size <= MostSpareBytes) {
                std::string spare = std::string(SparePrefix) + name;
                // Under its new name the file is no image's; a crash before
                // it is reused leaves it to the sweep.
                if (::rename(file.c_str(), (folder / spare).c_str()) == 0) {
                    spares.push_back({std::move(spare), status.st_size});
                    spareBytes += status.st_size;
                    continue;
                }
            }
        }
        ::unlink(file.c_str());
    }
}

int ImageFiles::SweepOrphans(const std::function<bool(const std::string& name)>& known) {
    std::error_code missing;
    if (!std::filesystem::is_directory(folder, missing)) return 0;
    Join();
    // Another process that writes images holds its shared lock for as long
    // as it runs: then a file no row names yet may be one it is about to
    // commit. A refused conversion may have given up our shared lock.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::flock(lockFd, LOCK_SH);
        return 0;
    }
    int removed = 0;
    bool restored = false;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            // Spares of a process that ended without removing them; one
            // that a row names is that row's image, its rename back lost.
            if (IsSpareName(name)) {
                if (Holds(name)) continue;
                std::string image = name.substr(SparePrefix.size());
                if (known(image) && ::rename(entry.path().c_str(), (folder / image).c_str()) == 0) {
                    restored = true;
                } else if (EraseKey(entry.path()), ::unlink(entry.path().c_str()) == 0) {
                    ++removed;
                }
                continue;
            }
            if (!IsImageName(name)) continue;
            std::error_code gone;
            auto changed = std::filesystem::last_write_time(entry.path(), gone);
            // Written by this process: its transaction may not have run yet.
            if (gone || changed >= opened) continue;
            if (known(name)) continue;
            EraseKey(entry.path());
            if (::unlink(entry.path().c_str()) == 0) ++removed;
        }
        if (restored) {
            Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
            if (dir.fd < 0 || ::fsync(dir.fd) != 0) throw Fault("cannot sync", folder);
        }
    } catch (...) {
        ::flock(lockFd, LOCK_SH);
        throw;
    }
    ::flock(lockFd, LOCK_SH);
    return removed;
}

}  // namespace tarvex::server
