#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/FileUseLock.h"
#include "db/ImageFiles.h"
#include "db/Store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::server {

// A word as an FTS5 string, so nothing in it is read as query syntax.
std::string FtsQuoted(std::string_view word);

// A prepared SQLite statement in use; whoever prepared it finalizes it.
class SqliteStatement final : public Statement::Backend {
public:
    explicit SqliteStatement(sqlite3_stmt* stmt) : stmt(stmt) {}
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void Bind(int index, std::int64_t value) override;
    void Bind(int index, std::string_view text) override;
    void BindNull(int index) override;
    void BindBlob(int index, std::string_view bytes) override;
    bool Step() override;
    std::int64_t Int(int column) const override;
    std::string Text(int column) const override;
    std::string Blob(int column) const override;
    bool IsNull(int column) const override;
    void Reset() noexcept override;
    sqlite3_stmt* Handle() const { return stmt; }

private:
    void Check(int rc, const char* what) const;
    sqlite3_stmt* stmt;
};

// An open SQLite connection with its statement cache. Only reachable through
// Database, which serialises every use of it.
class SqliteConnection final : public Connection {
public:
    Statement Prepare(const char* sql) override;
    void Exec(const char* sql) override;
    void Rollback() noexcept override;
    std::int64_t LastInsertId() const override;
    int Changes() const override;
    Dialect SqlDialect() const override { return Dialect::Sqlite; }
    void DropImageAfterCommit(std::string name) override { dropped.push_back(std::move(name)); }

private:
    friend class Database;
    explicit SqliteConnection(sqlite3* db) : db(db) {}
    ~SqliteConnection();
    sqlite3* db;
    std::vector<std::string> dropped;  // image files to remove at the next commit
    std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> cache;
};

// The SQLite store, the embedded default: one connection that writes, under a lock, and
// a pool of connections that only read and never wait for the writer (WAL).
// Every use lasts only as long as the SQL does: nothing slow (an answer
// engine, the network) may run inside With, InTransaction or Read. An
// acknowledged write is on disk: each commit is synced.
class Database final : public Store {
public:
    // Opens (creating when missing) and brings the schema up to date.
    // timeoutSeconds: how long a write waits for a lock another process
    // holds, and for its turn at the writer, before it fails as busy.
    explicit Database(const std::string& path, int readers = 4, double timeoutSeconds = DefaultStoreTimeoutSeconds);
    ~Database() override;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The writing connection.
    template <typename F>
    auto With(F&& use) {
        // The files go after the writer is free again: removing a large
        // file takes the file system a while.
        Dropped dropped{images, {}};
        std::lock_guard lock(writeMutex);
        struct Take {
            Database& db;
            std::vector<std::string>& into;
            ~Take() {
                into.swap(db.writer->dropped);
                if (!into.empty()) db.TruncateLogSoon();
            }
        } take{*this, dropped.names};
        return use(*writer);
    }

    // All or nothing; returns once the transaction is on disk. Transactions
    // that arrive while one commits are committed together with one sync
    // (each in its own savepoint, so one that fails takes no other along).
    template <typename F>
    auto InTransaction(F&& use) {
        using Result = decltype(use(*writer));
        if constexpr (std::is_void_v<Result>) {
            Job job{[&](Connection& c) { use(c); }};
            Commit(job);
        } else {
            std::optional<Result> result;
            Job job{[&](Connection& c) { result.emplace(use(c)); }};
            Commit(job);
            return std::move(*result);
        }
    }

    // A reading connection; it sees every write committed before it began.
    template <typename F>
    auto Read(F&& use) {
        Lease lease(*this);
        return use(*lease.connection);
    }

    // Moves everything the write-ahead log holds into the main file and
    // empties the log, so deleted content does not linger there.
    void TruncateLog() override;

    // Throws DatabaseError when a write cannot reach the disk (a read-only
    // file or folder, a full disk): checked once at start-up, so such a
    // store is refused before it answers anyone.
    void CheckWritable() override;
    std::size_t CommitQueueDepth() override;
    // One file is one node: whoever holds the writer is alone.
    bool RunAlone(std::string_view name, const std::function<void()>& work) override;

    // Images are sealed files in the folder beside the database file (its
    // name with "-images").
    StagedImage StageImage(std::string_view bytes, std::string hash) override;
    void UnstageImage(const StagedImage& image) noexcept override;
    std::string ImageBytes(const ImageRow& row) override;
    int SweepOrphanImages() override;

private:
    void RunWith(const Work& work) override { With(work); }
    void RunTransaction(const Work& work) override { InTransaction(work); }
    void RunRead(const Work& work) override { Read(work); }

    // Given once, waited for by one thread. A waiter sleeps in the kernel
    // until it is given: the standard semaphore's timed wait instead polls,
    // yielding and then sleeping for half the time waited so far, so a
    // leader could start its group long after its turn came.
    class Signal {
    public:
        // Whoever gave it touches it no more once this returns.
        void Give() {
            std::lock_guard lock(mutex);
            given = true;
            changed.notify_one();
        }
        bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(mutex);
            return changed.wait_until(lock, deadline, [this] { return given; });
        }
        void Wait() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return given; });
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool given = false;
    };
    struct Job {
        std::function<void(Connection&)> work;
        std::exception_ptr failure = nullptr;
        std::vector<std::string> dropped = {};  // image files to remove once committed
        // Under groupMutex: its group has committed, or it is to lead the
        // next one. Each job sleeps on a signal of its own, so a commit wakes
        // its own group and the next leader, not every queued job to fight
        // over the lock.
        bool done = false;
        bool leads = false;
        Signal woken{};
    };
    // Image files removed when it goes.
    struct Dropped {
        ImageFiles& images;
        std::vector<std::string> names;
        ~Dropped() { images.Remove(names); }
    };
    // First, so that it goes after every connection.
    FileUseLock inUse;
    std::string path;
    std::chrono::milliseconds timeout;
    // Runs the job in the next group commit; rethrows its failure.
    void Commit(Job& job);
    void LeadGroup(Job& job);
    void RunGroup(const std::vector<Job*>& group) noexcept;

    struct Lease {
        explicit Lease(Database& db);
        ~Lease();
        Database& db;
        SqliteConnection* connection;
    };

    std::mutex writeMutex;
    SqliteConnection* writer = nullptr;
    ImageFiles images;
    std::mutex groupMutex;
    std::vector<Job*> waiting;  // for the next group
    bool committing = false;
    // The log is copied into the main file on a thread and connection of
    // their own, so a commit does not wait for it. After a commit that
    // dropped images (a replaced one, an ended session), the log is also
    // emptied there, at most once a second: its frames hold the deleted
    // rows as they were, the images' keys among them.
    static int OnCommit(void* self, sqlite3* db, const char* name, int logPages);
    void CopyLogWhenDue();
    void TruncateLogSoon();
    // Empties the log as TruncateLog does, under the write lock; SQLite's
    // result (SQLITE_BUSY while readers or another process hold it up).
    int EraseLog();
    SqliteConnection* copier = nullptr;
    std::int64_t pageSize = 4096;
    std::mutex copyMutex;
    std::condition_variable copyWanted;
    bool copyDue = false;
    bool truncateDue = false;
    bool closing = false;
    std::thread copyThread;

    std::mutex readMutex;
    std::condition_variable readerFree;
    std::vector<SqliteConnection*> readers;  // all of them
    std::vector<SqliteConnection*> idle;     // those not lent out
};

}  // namespace tarvex::server
