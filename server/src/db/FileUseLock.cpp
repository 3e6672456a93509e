/*
 * Takes a flock on the database file without waiting and keeps it through the open descriptor
 * until destruction; failures surface as DatabaseError from the constructor.
 */
#include "db/FileUseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/Store.h"

namespace tarvex::server {

FileUseLock::FileUseLock(const std::string& path, Kind kind) {
    // Reading is enough for a lock; a read-only file is SQLite's to refuse.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Without O_EXCL, a file another process creates between the two opens is simply opened.
    if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw DatabaseError::StorageFault("cannot open " + path + ": " + std::strerror(errno));
    if (flock(fd, (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return;
    // Saved first, since close may change errno; closed here because a throwing constructor never
    // runs the destructor.
    int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) throw DatabaseError("cannot lock " + path + ": " + std::strerror(error));
    // EWOULDBLOCK means a conflicting holder: a shared request can only be blocked by an exclusive
    // one.
    throw DatabaseError(kind == Kind::Shared ? "the database " + path + " is being restored"
                                             : "the database " + path +
                                                   " is in use by a running service or admin command; stop it first");
}

FileUseLock::~FileUseLock() { close(fd); }

}  // namespace tarvex::server
