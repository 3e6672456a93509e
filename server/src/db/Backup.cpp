#include "db/Backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "db/FileUseLock.h"
#include "db/ImageFiles.h"
#include "db/Migrations.h"
#include "db/Store.h"

namespace tarvex::server {

namespace fs = std::filesystem;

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

    // Runs sql with ?1 bound to text (when given), handing each row's
    // columns, as their bytes, to row.
    void Rows(const char* sql, const std::string* text,
              const std::function<void(const std::vector<std::string>&)>& row) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(sql);
        if (text) sqlite3_bind_text(stmt, 1, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::string> columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const void* value = sqlite3_column_blob(stmt, i);
                columns.emplace_back(value ? static_cast<const char*>(value) : "",
                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
            row(columns);
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) Fail(sql);
    }
    // The first column of the first row.
    std::string Value(const char* sql, const std::string* text = nullptr) {
        std::string value;
        bool first = true;
        Rows(sql, text, [&](const std::vector<std::string>& columns) {
            if (first && !columns.empty()) value = columns[0];
            first = false;
        });
        return value;
    }

private:
    [[noreturn]] void Fail(const char* sql) {
        throw DatabaseError(std::string(sql) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
    sqlite3* db = nullptr;
};

// Where an SQLite store keeps its images as files (see ImageFiles).
std::string ImageFolder(const std::string& db) { return db + "-images"; }

// Checks a copy and says what it holds; throws when it is not a sound store.
std::string Checked(const std::string& path) {
    RawSqlite copy(path, SQLITE_OPEN_READONLY);
    std::string integrity = copy.Value("PRAGMA integrity_check");
    if (integrity != "ok") throw DatabaseError(path + " is damaged: " + integrity);
    int version = std::stoi(copy.Value("PRAGMA user_version"));
    if (version < 1 || version > CurrentSchemaVersion()) {
        throw DatabaseError(path + " is not a store this build knows (schema version " + std::to_string(version) + ")");
    }
    std::string described = "integrity ok, schema " + std::to_string(version) + ", " +
                            copy.Value("SELECT COUNT(*) FROM companies") + " companies, " +
                            copy.Value("SELECT COUNT(*) FROM machines") + " machines, " +
                            copy.Value("SELECT COUNT(*) FROM history_items") + " history entries";
    if (copy.Value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'images'") == "1") {
        int missing = 0;
        copy.Rows("SELECT name FROM images WHERE data IS NULL", nullptr, [&](const std::vector<std::string>& row) {
            const std::string& name = row.at(0);
            std::error_code ec;
            if (!fs::exists(fs::path(ImageFolder(path)) / name, ec)) ++missing;
        });
        if (missing > 0) throw DatabaseError(path + " lacks " + std::to_string(missing) + " of its image files");
        described += ", " + copy.Value("SELECT COUNT(*) FROM images") + " images";
    }
    return described;
}

void SyncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) close(fd);
    if (!synced) throw DatabaseError::StorageFault("cannot sync " + path + ": " + std::strerror(error));
}

void SyncFolderOf(const std::string& path) { SyncFile(fs::absolute(path).parent_path().string()); }

// A store holds every company's history and its images' keys: copies of it
// are the store's user's alone (files 0600, folders 0700), whatever the
// umask of whoever runs the command.
constexpr mode_t PrivateFile = 0600;
constexpr mode_t PrivateFolder = 0700;

// A new empty file only this user can read; refuses one that exists.
void CreatePrivateFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PrivateFile);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST) throw DatabaseError(path + " exists; a backup never overwrites a file");
        throw DatabaseError::StorageFault("cannot create " + path + ": " + std::strerror(error));
    }
    bool ok = fchmod(fd, PrivateFile) == 0;
    close(fd);
    if (!ok) throw DatabaseError::StorageFault("cannot make " + path + " private");
}

void CreatePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), PrivateFolder) != 0 && errno != EEXIST) {
        throw DatabaseError::StorageFault("cannot create " + path + ": " + std::strerror(errno));
    }
    if (chmod(path.c_str(), PrivateFolder) != 0) throw DatabaseError::StorageFault("cannot make " + path + " private");
}

// Copies from into a new private file to, synced; false when from is gone
// (an image the service dropped meanwhile).
bool CopyPrivate(const fs::path& from, const fs::path& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 && errno == ENOENT) return false;
    if (in < 0) throw DatabaseError::StorageFault("cannot read " + from.string() + ": " + std::strerror(errno));
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PrivateFile);
    int error = errno;
    bool ok = out >= 0 && fchmod(out, PrivateFile) == 0;
    char buffer[1 << 16];
    ssize_t got = 0;
    while (ok && (got = read(in, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; ok && done < got;) {
            ssize_t put = write(out, buffer + done, static_cast<std::size_t>(got - done));
            ok = put > 0;
            done += put;
        }
    }
    ok = ok && got == 0 && fsync(out) == 0;
    if (!ok && error == 0) error = errno;
    close(in);
    if (out >= 0) close(out);
    if (!ok)
        throw DatabaseError::StorageFault("cannot copy " + from.string() + " to " + to.string() + ": " +
                                          std::strerror(error));
    return true;
}

// The folder a new file goes into must be there: said plainly, not as
// SQLite's "unable to open database".
void RequireFolderOf(const std::string& file) {
    const fs::path folder = fs::absolute(file).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw DatabaseError("cannot write " + file + ": there is no folder " + folder.string());
    }
    if (access(folder.c_str(), W_OK) != 0) {
        throw DatabaseError("cannot write " + file + ": this user may not write the folder " + folder.string());
    }
}

// Copies the image files the copy's rows name. One that is gone, or that
// carries a later image under the same name and so does not open with the
// row's key, was dropped by a write after the copy's moment (an ended
// session, deleted history): its rows lose the image, as the next write
// would have had them do.
void CopyImages(const std::string& db, const std::string& file, std::ostream& out) {
    std::error_code ec;
    if (!fs::exists(ImageFolder(db), ec)) return;
    CreatePrivateFolder(ImageFolder(file));
    RawSqlite copy(file, SQLITE_OPEN_READWRITE);
    if (copy.Value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'images'") != "1") return;
    std::vector<std::string> gone;
    ImageFiles copied(ImageFolder(file));
    copy.Rows("SELECT id, name, file_key FROM images WHERE data IS NULL", nullptr,
              [&](const std::vector<std::string>& row) {
                  const std::string& id = row.at(0);
                  const std::string& name = row.at(1);
                  fs::path to = fs::path(ImageFolder(file)) / name;
                  std::error_code missing;
                  bool opens = CopyPrivate(fs::path(ImageFolder(db)) / name, to);
                  if (opens) {
                      try {
                          copied.Read(name, row.at(2));
                      } catch (const DatabaseError&) {
                          opens = false;
                      }
                  }
                  if (!opens) {
                      fs::remove(to, missing);
                      gone.push_back(id);
                  }
              });
    for (const std::string& id : gone) {
        copy.Value("UPDATE sessions SET image_id = NULL WHERE image_id = ?1", &id);
        copy.Value("UPDATE history_items SET image_id = NULL WHERE image_id = ?1", &id);
        copy.Value("DELETE FROM images WHERE id = ?1", &id);
    }
    SyncFile(ImageFolder(file));
    if (!gone.empty()) out << gone.size() << " images dropped while the backup ran were left out\n";
}

// The owner and mode of the file at like, for a file root puts in its place.
void OwnLike(const std::string& path, const struct stat& like) {
    if (geteuid() == 0 && chown(path.c_str(), like.st_uid, like.st_gid) != 0) {
        throw DatabaseError::StorageFault("cannot hand " + path + " to the database's owner");
    }
}

}  // namespace

void BackUpSqlite(const std::string& db, const std::string& file, std::ostream& out) {
    std::error_code ec;
    if (fs::exists(file, ec) || fs::exists(ImageFolder(file), ec)) {
        throw DatabaseError(file + " exists; a backup never overwrites a file");
    }
    if (!fs::exists(db, ec)) throw DatabaseError("there is no database " + db);
    RequireFolderOf(file);
    // SQLite writes into an empty file it is given, keeping its mode.
    CreatePrivateFile(file);
    try {
        RawSqlite live(db, SQLITE_OPEN_READWRITE);
        live.Value("VACUUM INTO ?1", &file);
    } catch (...) {
        std::remove(file.c_str());  // no empty file in the way of the next try
        throw;
    }
    CopyImages(db, file, out);
    SyncFile(file);
    SyncFolderOf(file);
    out << "backed up " << db << " to " << file << ": " << Checked(file) << '\n';
}

void RestoreSqlite(const std::string& file, const std::string& db, std::ostream& out) {
    std::string holds = Checked(file);
    FileUseLock alone(db, FileUseLock::Kind::Exclusive);
    // Root restores for the service's user: the new files are owned as the
    // old store was, or as its folder is when there was none.
    struct stat old {};
    if (stat(db.c_str(), &old) != 0) stat(fs::absolute(db).parent_path().c_str(), &old);
    // Copied beside the database first, so the switch is a rename each. The
    // old file's log belongs to the old content: it goes before the new
    // file comes, never after.
    std::string incoming = db + ".restoring";
    std::string incomingImages = ImageFolder(db) + ".restoring";
    fs::remove_all(incomingImages);
    CopyPrivate(file, incoming);
    OwnLike(incoming, old);
    std::error_code ec;
    if (fs::exists(ImageFolder(file), ec)) {
        CreatePrivateFolder(incomingImages);
        OwnLike(incomingImages, old);
        for (const auto& image : fs::directory_iterator(ImageFolder(file))) {
            fs::path to = fs::path(incomingImages) / image.path().filename();
            CopyPrivate(image.path(), to);
            OwnLike(to.string(), old);
        }
        SyncFile(incomingImages);
    }
    for (const char* suffix : {"-wal", "-shm"}) std::remove((db + suffix).c_str());
    fs::rename(incoming, db);
    fs::remove_all(ImageFolder(db));
    if (fs::exists(incomingImages, ec)) fs::rename(incomingImages, ImageFolder(db));
    SyncFolderOf(db);
    out << "restored " << db << " from " << file << ": " << holds << '\n';
}

}  // namespace tarvex::server
