#include "db/Database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "db/Migrations.h"

namespace tarvex::server {

std::string FtsQuoted(std::string_view word) {
    std::string quoted = "\"";
    for (char c : word) quoted.append(c == '"' ? "\"\"" : std::string(1, c));
    return quoted + '"';
}

void SqliteStatement::Reset() noexcept {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

bool DatabaseError::IsStorageFault() const {
    if (unavailable) return true;
    switch (code & 0xff) {
        // Another process held the file's lock past the store's timeout.
        case SQLITE_BUSY:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            return true;
        default:
            return false;
    }
}

namespace {

// The operator may run several databases: every message names the file.
std::string Problem(sqlite3* db, std::string_view what) {
    const char* file = sqlite3_db_filename(db, "main");
    return std::string(what) + " in " + (file && *file ? file : "the database") + ": " + sqlite3_errmsg(db);
}

}  // namespace

void SqliteStatement::Check(int rc, const char* what) const {
    if (rc != SQLITE_OK) throw DatabaseError(Problem(sqlite3_db_handle(stmt), what), rc);
}

void SqliteStatement::Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(stmt, index, value), "bind"); }

void SqliteStatement::Bind(int index, std::string_view text) {
    Check(sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
}

void SqliteStatement::BindNull(int index) { Check(sqlite3_bind_null(stmt, index), "bind"); }

void SqliteStatement::BindBlob(int index, std::string_view bytes) {
    // An empty blob would read back as NULL; callers bind NULL for "none".
    // Not copied: images are large, and the bytes outlive the statement.
    Check(sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_STATIC), "bind");
}

bool SqliteStatement::Step() {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DatabaseError(Problem(sqlite3_db_handle(stmt), "step"), rc);
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt, column); }

std::string SqliteStatement::Text(int column) const {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

std::string SqliteStatement::Blob(int column) const {
    auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

SqliteConnection::~SqliteConnection() {
    for (auto& [sql, statement] : cache) sqlite3_finalize(statement->Handle());
    sqlite3_close(db);
}

Statement SqliteConnection::Prepare(const char* sql) {
    auto found = cache.find(sql);
    if (found != cache.end()) return Statement(*found->second);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        throw DatabaseError(Problem(db, "prepare"), sqlite3_extended_errcode(db));
    }
    auto& kept = cache[sql] = std::make_unique<SqliteStatement>(stmt);
    return Statement(*kept);
}

void SqliteConnection::Exec(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        sqlite3_free(error);
        throw DatabaseError(Problem(db, sql), sqlite3_extended_errcode(db));
    }
}

void SqliteConnection::Rollback() noexcept { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

std::int64_t SqliteConnection::LastInsertId() const { return sqlite3_last_insert_rowid(db); }

int SqliteConnection::Changes() const { return sqlite3_changes(db); }

namespace {

sqlite3* Open(const std::string& path, std::chrono::milliseconds timeout) {
    // Counting every allocation takes a lock all connections share; before
    // the first connection of the process, it can be switched off.
    static const bool counted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK;
    (void)counted;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw DatabaseError("cannot open database " + path + ": " + message, rc);
    }
    sqlite3_busy_timeout(db, static_cast<int>(timeout.count()));
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// Instances that open a fresh file together race for the switch to WAL,
// which wants the file to itself and answers "locked" at once rather than
// wait its turn: try again for a while, as the busy timeout would.
void SwitchToWal(Connection& db) {
    for (int attempt = 1;; ++attempt) {
        try {
            db.Exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const DatabaseError& e) {
            if ((e.Code() & 0xff) != SQLITE_BUSY || attempt == 500) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

namespace {

// A file this process may not write is refused before SQLite opens it.
// SQLite would open it read-only and make its -wal and -shm files with the
// file's own permissions, and a read-only -shm left behind then stops the
// next start, after the file was made writable again, with "attempt to write
// a readonly database". Such files left by an earlier build get the
// database's permissions back.
void RefuseReadOnly(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return;
    if (::access(path.c_str(), W_OK) != 0) {
        throw DatabaseError("the database file " + path + " is read-only", SQLITE_READONLY);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = path + suffix;
        if (::access(side.c_str(), F_OK) == 0 && ::access(side.c_str(), W_OK) != 0) {
            ::chmod(side.c_str(), file.st_mode & 0666);
        }
    }
}

// The service's queries are planned for a store without statistics.
// Statistics taken by hand (ANALYZE) go stale as the store grows: taken while
// it held one image, they make SQLite scan every image for each history row
// of the recount at start, and all images and the machine's whole history on
// each ask.
void ForgetStatistics(Connection& db) {
    if (!db.Prepare("SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_stat1'").Step()) return;
    db.Exec("DELETE FROM sqlite_stat1");
    db.Exec("DROP TABLE IF EXISTS sqlite_stat4");
    // Reloads what is left, so the planner goes back to its own estimates
    // on this connection too.
    db.Exec("ANALYZE sqlite_schema");
}

}  // namespace

Database::Database(const std::string& path, int readerCount, double timeoutSeconds)
    : inUse(path, FileUseLock::Kind::Shared),
      path(path),
      timeout(std::max<std::int64_t>(1, static_cast<std::int64_t>(timeoutSeconds * 1000))),
      images(path + "-images") {
    RefuseReadOnly(path);
    writer = new SqliteConnection(Open(path, timeout));
    try {
        // Images live in files of their own, so rows are small and each
        // commit writes every page it changed whole to the log: small pages
        // keep that near the size of the rows (with the 64 KB pages that
        // suited images kept in rows, asks with new photos ran 15% slower).
        // Takes effect only in a new, empty file; older files keep theirs.
        writer->Exec("PRAGMA page_size = 4096");
        // Deleted rows (texts, the keys of image files, images saved before
        // they had files) are overwritten, not left in free pages.
        writer->Exec("PRAGMA secure_delete = ON");
        SwitchToWal(*writer);
        // Every commit is synced: an answered question survives a power loss.
        writer->Exec("PRAGMA synchronous = FULL");
        writer->Exec("PRAGMA foreign_keys = ON");
        Migrate(*writer);
        ForgetStatistics(*writer);
        for (int i = 0; i < std::max(readerCount, 1); ++i) {
            readers.push_back(new SqliteConnection(Open(path, timeout)));
            readers.back()->Exec("PRAGMA query_only = ON");
        }
        copier = new SqliteConnection(Open(path, timeout));
        copier->Exec("PRAGMA synchronous = FULL");
    } catch (...) {
        for (SqliteConnection* reader : readers) delete reader;
        delete writer;
        throw;
    }
    idle = readers;
    Statement size = writer->Prepare("PRAGMA page_size");
    pageSize = size.Step() ? size.Int(0) : 4096;
    sqlite3_wal_hook(writer->db, OnCommit, this);
    copyThread = std::thread([this] { CopyLogWhenDue(); });
}

Database::~Database() {
    {
        std::lock_guard lock(copyMutex);
        closing = true;
    }
    copyWanted.notify_all();
    copyThread.join();
    delete copier;
    for (SqliteConnection* reader : readers) delete reader;
    delete writer;
}

int Database::OnCommit(void* self, sqlite3* db, const char*, int logPages) {
    // Sizes of the log past which it is copied into the main file on the
    // side, and past which the writer itself waits for that: under a steady
    // load the side copy may never catch up with the end.
    constexpr std::int64_t CopySoon = 8 * 1024 * 1024;
    constexpr std::int64_t CopyNow = 256 * 1024 * 1024;
    auto* database = static_cast<Database*>(self);
    std::int64_t logBytes = std::int64_t{logPages} * database->pageSize;
    if (logBytes >= CopyNow) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    } else if (logBytes >= CopySoon) {
        {
            std::lock_guard lock(database->copyMutex);
            database->copyDue = true;
        }
        database->copyWanted.notify_one();
    }
    return SQLITE_OK;
}

void Database::CopyLogWhenDue() {
    constexpr auto TruncateEvery = std::chrono::seconds(1);
    std::unique_lock lock(copyMutex);
    while (true) {
        copyWanted.wait(lock, [this] { return copyDue || truncateDue || closing; });
        if (closing) return;
        bool truncate = truncateDue;
        copyDue = false;
        truncateDue = false;
        lock.unlock();
        // Emptying waits for the writer and the readers: under a steady
        // load of replaced images, once a second leaves most of the time
        // to them. Held up, it is tried again then.
        int rc = SQLITE_OK;
        if (truncate) {
            std::lock_guard writing(writeMutex);
            rc = EraseLog();
        } else {
            sqlite3_wal_checkpoint_v2(copier->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        lock.lock();
        if (rc == SQLITE_BUSY) truncateDue = true;
        if (truncate) copyWanted.wait_for(lock, TruncateEvery, [this] { return closing; });
    }
}

void Database::TruncateLogSoon() {
    {
        std::lock_guard lock(copyMutex);
        truncateDue = true;
    }
    copyWanted.notify_one();
}

Database::Lease::Lease(Database& db) : db(db) {
    std::unique_lock lock(db.readMutex);
    db.readerFree.wait(lock, [&] { return !db.idle.empty(); });
    connection = db.idle.back();
    db.idle.pop_back();
}

Database::Lease::~Lease() {
    {
        std::lock_guard lock(db.readMutex);
        db.idle.push_back(connection);
    }
    db.readerFree.notify_one();
}

std::size_t Database::CommitQueueDepth() {
    std::lock_guard lock(groupMutex);
    return waiting.size();
}

void Database::Commit(Job& job) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(groupMutex);
    waiting.push_back(&job);
    bool lead = !committing;
    committing = true;
    lock.unlock();
    if (!lead) {
        if (!job.woken.WaitUntil(deadline)) {
            // A group that waits for another process's lock holds up those
            // queued behind it: one still queued at its deadline gives up.
            lock.lock();
            auto queued = std::find(waiting.begin(), waiting.end(), &job);
            if (queued != waiting.end() && !job.leads) {
                waiting.erase(queued);
                throw DatabaseError("the database " + path + " is busy: no turn to write within the timeout",
                                    SQLITE_BUSY);
            }
            // In a group, or chosen to lead one: the word is on its way.
            lock.unlock();
            job.woken.Wait();
        }
        // What was set before the signal was given is seen after it.
        lead = !job.done;
    }
    if (lead) LeadGroup(job);
    if (job.failure) std::rethrow_exception(job.failure);
    // Each job's files go on its own thread, outside the writer's turn.
    images.Remove(job.dropped);
}

void Database::LeadGroup(Job& job) {
    std::vector<Job*> group;
    {
        std::lock_guard lock(groupMutex);
        group.swap(waiting);
    }
    RunGroup(group);
    Job* next = nullptr;
    {
        std::lock_guard lock(groupMutex);
        for (Job* member : group) member->done = true;
        // The first of those queued meanwhile leads the next group.
        if (!waiting.empty()) next = waiting.front();
        if (next) next->leads = true;
        committing = next != nullptr;
    }
    // A member may return as soon as it is woken: nothing of it is touched
    // after.
    for (Job* member : group) {
        if (member != &job) member->woken.Give();
    }
    if (next) next->woken.Give();
}

void Database::RunGroup(const std::vector<Job*>& group) noexcept {
    std::lock_guard lock(writeMutex);
    auto failAll = [&](std::exception_ptr failure) {
        for (Job* job : group) {
            job->failure = failure;
            job->dropped.clear();
        }
        writer->dropped.clear();
    };
    try {
        writer->Exec("BEGIN IMMEDIATE");
    } catch (...) {
        return failAll(std::current_exception());
    }
    for (Job* job : group) {
        try {
            writer->Exec("SAVEPOINT job");
            job->work(*writer);
            writer->Exec("RELEASE job");
            job->dropped.swap(writer->dropped);
        } catch (...) {
            job->failure = std::current_exception();
            writer->dropped.clear();
            // A full disk or an I/O error may have rolled back the whole
            // transaction: then none of the group is kept.
            if (sqlite3_get_autocommit(writer->db)) return failAll(job->failure);
            sqlite3_exec(writer->db, "ROLLBACK TO job; RELEASE job", nullptr, nullptr, nullptr);
        }
    }
    try {
        writer->Exec("COMMIT");
    } catch (...) {
        writer->Rollback();
        failAll(std::current_exception());
    }
    bool dropped = std::any_of(group.begin(), group.end(), [](const Job* job) { return !job->dropped.empty(); });
    if (dropped) TruncateLogSoon();
}

StagedImage Database::StageImage(std::string_view bytes, std::string hash) {
    ImageFiles::Written file = images.Write(bytes);
    return {std::move(file.name), std::move(file.key), std::move(hash), static_cast<std::int64_t>(bytes.size()), {}};
}

void Database::UnstageImage(const StagedImage& image) noexcept { images.Remove({image.name}); }

std::string Database::ImageBytes(const ImageRow& row) {
    // Images saved before they had files of their own are in their rows.
    if (row.key.empty()) return row.rowBytes;
    return images.Read(row.name, row.key);
}

int Database::SweepOrphanImages() {
    return images.SweepOrphans([this](const std::string& name) {
        return Read([&](Connection& c) {
            Statement known = c.Prepare("SELECT 1 FROM images WHERE name = ?1");
            known.Bind(1, name);
            return known.Step();
        });
    });
}

void Database::TruncateLog() {
    std::lock_guard lock(writeMutex);
    // One checkpoint runs at a time, and the store's own thread may be
    // copying the log just now: wait for it rather than leave the log.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int rc = EraseLog();
        if (rc == SQLITE_OK) return;
        if (rc != SQLITE_BUSY) throw DatabaseError(Problem(writer->db, "emptying the log"), rc);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Readers that stayed past the timeout: the store's thread tries again.
    TruncateLogSoon();
}

namespace {

// Writes zeros over the whole file where its bytes lie, and syncs them.
bool Overwrite(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    const std::vector<char> zeros(1 << 20, '\0');
    for (off_t at = 0; ok && at < status.st_size; at += static_cast<off_t>(zeros.size())) {
        auto size = static_cast<std::size_t>(std::min<off_t>(status.st_size - at, static_cast<off_t>(zeros.size())));
        ok = ::pwrite(fd, zeros.data(), size, at) == static_cast<ssize_t>(size);
    }
    ok = ok && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int Database::EraseLog() {
    // Truncating alone would free the log's blocks with the deleted rows
    // still in them, where the file system hands them to any later file:
    // they are overwritten first. That needs every frame copied into the
    // main file and no reader left in the log (RESTART), and no commit of
    // another process meanwhile: the log's write lock is taken, and the
    // log must still be the one RESTART copied whole.
    int frames = -1;
    int copied = -1;
    int rc = sqlite3_wal_checkpoint_v2(writer->db, nullptr, SQLITE_CHECKPOINT_RESTART, &frames, &copied);
    if (rc != SQLITE_OK) return rc;
    if (frames <= 0)
        return sqlite3_wal_checkpoint_v2(writer->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    rc = sqlite3_exec(writer->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    int framesNow = -1;
    int copiedNow = -1;
    bool same = sqlite3_wal_checkpoint_v2(copier->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &framesNow, &copiedNow) ==
                    SQLITE_OK &&
                framesNow == frames && copiedNow == frames;
    bool erased = same && Overwrite(path + "-wal");
    sqlite3_exec(writer->db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!erased) return SQLITE_BUSY;
    return sqlite3_wal_checkpoint_v2(writer->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

bool Database::RunAlone(std::string_view, const std::function<void()>& work) {
    work();
    return true;
}

void Database::CheckWritable() {
    std::lock_guard lock(writeMutex);
    if (sqlite3_db_readonly(writer->db, "main") == 1) {
        throw DatabaseError("the database file " + path + " is read-only", SQLITE_READONLY);
    }
    // A real commit that changes nothing: rewriting the schema version
    // needs room in the log and a file that takes writes.
    writer->Exec("BEGIN IMMEDIATE");
    try {
        std::string rewrite = "PRAGMA user_version = " + std::to_string(CurrentSchemaVersion());
        writer->Exec(rewrite.c_str());
        writer->Exec("COMMIT");
    } catch (...) {
        writer->Rollback();
        throw;
    }
    images.CheckWritable();
}

}  // namespace tarvex::server
