#pragma once

#include <string>

namespace tarvex::server {

// Marks an SQLite file as in use, so that a restore, which replaces the
// file, can refuse while any process has it open as its store. A flock on
// the file itself: every store holds it shared, a restore exclusive; either
// throws DatabaseError when the other kind is held. flock and SQLite's
// POSIX locks do not meet on Linux. The descriptor must outlive the store's
// SQLite connections: closing any descriptor of a file drops every POSIX
// lock the process holds on it, SQLite's included.
class FileUseLock {
public:
    enum class Kind { Shared, Exclusive };
    // Creates an empty file when there is none (SQLite takes that as new).
    FileUseLock(const std::string& path, Kind kind);
    ~FileUseLock();
    FileUseLock(const FileUseLock&) = delete;
    FileUseLock& operator=(const FileUseLock&) = delete;

private:
    int fd = -1;
};

}  // namespace tarvex::server
