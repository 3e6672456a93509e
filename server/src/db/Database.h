#pragma once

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

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::server {

class DatabaseError : public std::runtime_error {
public:
    // code: SQLite's extended result code; 0 when the failure is our own.
    explicit DatabaseError(const std::string& what, int code = 0) : std::runtime_error(what), code(code) {}
    int Code() const { return code; }
    // The store cannot write at all (full disk, read-only file, I/O error),
    // as opposed to a fault of this request.
    bool IsStorageFault() const;

private:
    int code;
};

// One prepared statement in use. Values are only ever bound, never spliced
// into the SQL text. Resets itself (and clears its bindings) when it goes.
class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view text);
    Statement& BindOptional(int index, const std::optional<std::string>& text);
    // The bytes are not copied: they must stay until the statement goes.
    Statement& BindBlob(int index, std::string_view bytes);

    // Advances to the next row; false once there are no more.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    std::string Blob(int column) const;
    bool IsNull(int column) const;

private:
    void Check(int rc, const char* what) const;
    sqlite3_stmt* stmt;
};

// An open SQLite connection with its statement cache. Only reachable through
// Database, which serialises every use of it.
class Connection {
public:
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The SQL must be a literal of the program: statements are cached by
    // the address of their text.
    Statement Prepare(const char* sql);
    // For fixed statements without parameters (schema, pragmas).
    void Exec(const char* sql);
    // Ends a failed transaction. Never throws: SQLite may have rolled it
    // back already, and the failure that led here is the one to report.
    void Rollback() noexcept;
    std::int64_t LastInsertId() const;
    int Changes() const;

private:
    friend class Database;
    explicit Connection(sqlite3* db) : db(db) {}
    ~Connection();
    sqlite3* db;
    std::unordered_map<const char*, sqlite3_stmt*> cache;
};

// The service's one database: one connection that writes, under a lock, and
// a pool of connections that only read and never wait for the writer (WAL).
// Every use lasts only as long as the SQL does: nothing slow (an answer
// engine, the network) may run inside With, InTransaction or Read. An
// acknowledged write is on disk: each commit is synced.
class Database {
public:
    // Opens (creating when missing) and brings the schema up to date.
    explicit Database(const std::string& path, int readers = 4);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The writing connection.
    template <typename F>
    auto With(F&& use) {
        std::lock_guard lock(writeMutex);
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
    void TruncateLog();

    // Throws DatabaseError when a write cannot reach the disk (a read-only
    // file or folder, a full disk): checked once at start-up, so such a
    // store is refused before it answers anyone.
    void CheckWritable();

private:
    struct Job {
        std::function<void(Connection&)> work;
        std::exception_ptr failure = nullptr;
        bool done = false;
    };
    // Runs the job in the next group commit; rethrows its failure.
    void Commit(Job& job);
    void RunGroup(const std::vector<Job*>& group);

    struct Lease {
        explicit Lease(Database& db);
        ~Lease();
        Database& db;
        Connection* connection;
    };

    std::mutex writeMutex;
    Connection* writer = nullptr;
    std::mutex groupMutex;
    std::condition_variable groupDone;
    std::vector<Job*> waiting;  // for the next group
    bool committing = false;
    // The log is copied into the main file on a thread and connection of
    // their own, so a commit does not wait for it.
    static int OnCommit(void* self, sqlite3* db, const char* name, int logPages);
    void CopyLogWhenDue();
    Connection* copier = nullptr;
    std::int64_t pageSize = 4096;
    std::mutex copyMutex;
    std::condition_variable copyWanted;
    bool copyDue = false;
    bool closing = false;
    std::thread copyThread;

    std::mutex readMutex;
    std::condition_variable readerFree;
    std::vector<Connection*> readers;  // all of them
    std::vector<Connection*> idle;     // those not lent out
};

}  // namespace tarvex::server
