#include "db/Backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "db/FileUseLock.h"
#include "db/Migrations.h"
#include "db/Store.h"

namespace tarvex::server {

namespace {

// One connection of this file's own, outside any store: a backup must not
// migrate what it copies.
class RawSqlite {
public:
    RawSqlite(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            std::string message = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            throw DatabaseError("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(db, 5000);
    }
    ~RawSqlite() { sqlite3_close(db); }
    RawSqlite(const RawSqlite&) = delete;
    RawSqlite& operator=(const RawSqlite&) = delete;

    // The first column of the first row; the text bound to ?1 when given.
    std::string Value(const char* sql, const std::string* text = nullptr) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(sql);
        if (text) sqlite3_bind_text(stmt, 1, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(stmt);
        std::string value;
        if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(sql);
        return value;
    }

private:
    [[noreturn]] void Fail(const char* sql) {
        throw DatabaseError(std::string(sql) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
    sqlite3* db = nullptr;
};

// Checks a copy and says what it holds; throws when it is not a sound store.
std::string Checked(const std::string& path) {
    RawSqlite copy(path, SQLITE_OPEN_READONLY);
    std::string integrity = copy.Value("PRAGMA integrity_check");
    if (integrity != "ok") throw DatabaseError(path + " is damaged: " + integrity);
    int version = std::stoi(copy.Value("PRAGMA user_version"));
    if (version < 1 || version > CurrentSchemaVersion()) {
        throw DatabaseError(path + " is not a store this build knows (schema version " + std::to_string(version) + ")");
    }
    return "integrity ok, schema " + std::to_string(version) + ", " + copy.Value("SELECT COUNT(*) FROM companies") +
           " companies, " + copy.Value("SELECT COUNT(*) FROM machines") + " machines, " +
           copy.Value("SELECT COUNT(*) FROM history_items") + " history entries";
}

void SyncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) close(fd);
    if (!synced) throw DatabaseError::StorageFault("cannot sync " + path + ": " + std::strerror(error));
}

void SyncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::absolute(path).parent_path().string();
    SyncFile(folder);
}

}  // namespace

void BackUpSqlite(const std::string& db, const std::string& file, std::ostream& out) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) throw DatabaseError(file + " exists; a backup never overwrites a file");
    if (!std::filesystem::exists(db, ec)) throw DatabaseError("there is no database " + db);
    {
        RawSqlite live(db, SQLITE_OPEN_READWRITE);
        live.Value("VACUUM INTO ?1", &file);
    }
    SyncFile(file);
    SyncFolderOf(file);
    out << "backed up " << db << " to " << file << ": " << Checked(file) << '\n';
}

void RestoreSqlite(const std::string& file, const std::string& db, std::ostream& out) {
    std::string holds = Checked(file);
    FileUseLock alone(db, FileUseLock::Kind::Exclusive);
    // Copied beside the database first, so the switch is one rename. The old
    // file's log belongs to the old content: it goes before the new file
    // comes, never after.
    std::string incoming = db + ".restoring";
    std::filesystem::copy_file(file, incoming, std::filesystem::copy_options::overwrite_existing);
    // Root restores for a service that runs as its own user: the file goes
    // back to the owner and mode the old one had.
    struct stat old{};
    if (stat(db.c_str(), &old) == 0 && (chown(incoming.c_str(), old.st_uid, old.st_gid) != 0 && geteuid() == 0)) {
        throw DatabaseError::StorageFault("cannot hand " + incoming + " to the database's owner");
    }
    if (old.st_mode != 0) chmod(incoming.c_str(), old.st_mode & 07777);
    SyncFile(incoming);
    for (const char* suffix : {"-wal", "-shm"}) std::remove((db + suffix).c_str());
    std::filesystem::rename(incoming, db);
    SyncFolderOf(db);
    out << "restored " << db << " from " << file << ": " << holds << '\n';
}

}  // namespace tarvex::server
