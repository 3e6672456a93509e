#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvex::server {

class DatabaseError : public std::runtime_error {
public:
    // code: SQLite's extended result code; 0 when the failure is our own or
    // another store's (which says whether it is a storage fault itself).
    explicit DatabaseError(const std::string& what, int code = 0) : std::runtime_error(what), code(code) {}
    static DatabaseError StorageFault(const std::string& what) {
        DatabaseError error(what);
        error.unavailable = true;
        return error;
    }
    int Code() const { return code; }
    // The store cannot write at all (full disk, read-only file, I/O error, a
    // database server out of reach), as opposed to a fault of this request.
    bool IsStorageFault() const;

protected:
    bool unavailable = false;

private:
    int code;
};

// One prepared statement in use. The SQL of the store functions is written
// once for every store: parameters are ?1, ?2, ... and values are only ever
// bound, never spliced into the SQL text. Resets itself (and clears its
// bindings) when it goes.
class Statement {
public:
    // What a store does with a statement.
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual void Bind(int index, std::int64_t value) = 0;
        virtual void Bind(int index, std::string_view text) = 0;
        virtual void BindNull(int index) = 0;
        // The bytes are not copied: they must stay until the statement goes.
        virtual void BindBlob(int index, std::string_view bytes) = 0;
        virtual bool Step() = 0;
        virtual std::int64_t Int(int column) const = 0;
        virtual std::string Text(int column) const = 0;
        virtual std::string Blob(int column) const = 0;
        virtual bool IsNull(int column) const = 0;
        virtual void Reset() noexcept = 0;
    };

    explicit Statement(Backend& backend) : backend(backend) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { backend.Reset(); }

    Statement& Bind(int index, std::int64_t value) {
        backend.Bind(index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view text) {
        backend.Bind(index, text);
        return *this;
    }
    Statement& BindOptional(int index, const std::optional<std::string>& text) {
        if (text) return Bind(index, std::string_view(*text));
        backend.BindNull(index);
        return *this;
    }
    Statement& BindBlob(int index, std::string_view bytes) {
        backend.BindBlob(index, bytes);
        return *this;
    }

    // Advances to the next row; false once there are no more.
    bool Step() { return backend.Step(); }
    // Runs a statement that returns no rows.
    void Run() {
        while (Step()) {
        }
    }

    std::int64_t Int(int column) const { return backend.Int(column); }
    std::string Text(int column) const { return backend.Text(column); }
    std::string Blob(int column) const { return backend.Blob(column); }
    bool IsNull(int column) const { return backend.IsNull(column); }

private:
    Backend& backend;
};

// The SQL a store speaks where the stores differ: full-text search.
enum class Dialect { Sqlite, Postgres };

// One connection of a store, lent out for one use.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The SQL must be a literal of the program: statements are cached by
    // the address of their text.
    virtual Statement Prepare(const char* sql) = 0;
    // For fixed statements without parameters (schema, settings).
    virtual void Exec(const char* sql) = 0;
    // Ends a failed transaction. Never throws: the store may have rolled it
    // back already, and the failure that led here is the one to report.
    virtual void Rollback() noexcept = 0;
    // The key of the row the last INSERT of this connection added.
    virtual std::int64_t LastInsertId() const = 0;
    // Rows the last statement changed.
    virtual int Changes() const = 0;
    virtual Dialect SqlDialect() const = 0;
    // A row that named an image's file is gone: the file goes once the
    // transaction commits (or at once outside one), and stays when it rolls
    // back. Nothing to do for a store whose rows hold the bytes.
    virtual void DropImageAfterCommit(std::string name) = 0;

protected:
    ~Connection() = default;
};

// A new image made ready before the transaction that refers to it.
struct StagedImage {
    std::string name;  // random, and the name of its file where it has one
    std::string key;   // the file's own key; empty where the store holds the bytes
    std::string hash;  // ImageFingerprint of the bytes, so the same image sent again is kept once
    std::int64_t bytes = 0;
    std::string_view rowBytes;  // what the store holds: the bytes, or nothing when a file does
};

// Where a row's image is: its file and key, or the bytes themselves.
struct ImageRow {
    std::string name;
    std::string key;
    std::string rowBytes;
};

// Where the service keeps what outlives a request: companies and keys,
// machines, sessions and their context, history, device records, counts.
// An SQLite file on this machine, or a PostgreSQL database several
// instances share. Every use lasts only as long as the SQL does: nothing
// slow (an answer engine, the network) may run inside With, InTransaction
// or Read.
class Store {
public:
    virtual ~Store() = default;

    // A connection that may write, one statement at a time.
    template <typename F>
    auto With(F&& use) {
        return Returning(use, [this](const Work& work) { RunWith(work); });
    }
    // All or nothing; returns once the transaction is durable. A store may
    // run use more than once when a concurrent writer got in its way, so use
    // keeps its results in what it returns.
    template <typename F>
    auto InTransaction(F&& use) {
        return Returning(use, [this](const Work& work) { RunTransaction(work); });
    }
    // A connection that sees every write committed before it began.
    template <typename F>
    auto Read(F&& use) {
        return Returning(use, [this](const Work& work) { RunRead(work); });
    }

    // Makes sure deleted content does not linger in the store's logs.
    virtual void TruncateLog() = 0;
    // Throws DatabaseError when a write cannot reach the disk; checked once
    // at start-up, so such a store is refused before it answers anyone.
    virtual void CheckWritable() = 0;
    // Runs work when no other instance on the same store runs work of that
    // name at this moment; false (and nothing run) when one does.
    virtual bool RunAlone(std::string_view name, const std::function<void()>& work) = 0;

    // Images are written where the store keeps them before the transaction
    // that refers to them, so a transaction holds only a reference: the
    // SQLite store writes and syncs a sealed file of the image's own, the
    // PostgreSQL store keeps the bytes for the row. hash: see StagedImage.
    virtual StagedImage StageImage(std::string_view bytes, std::string hash) = 0;
    // Undoes StageImage when no transaction came to refer to the image.
    virtual void UnstageImage(const StagedImage& image) noexcept = 0;
    // The bytes of an image a row refers to. Throws DatabaseError when they
    // cannot be read.
    virtual std::string ImageBytes(const ImageRow& row) = 0;
    // Removes image files that no row names, left by a crash between
    // StageImage and its transaction; run at start. Returns how many.
    virtual int SweepOrphanImages() = 0;

    // Transactions waiting for the writer's next commit (0 for a store
    // whose writers do not queue here).
    virtual std::size_t CommitQueueDepth() { return 0; }
    // Called with the time of every use (With, InTransaction, Read), from
    // the thread that used the store; set before the store is shared.
    void ObserveUses(std::function<void(double seconds)> observer) { useObserver = std::move(observer); }

protected:
    using Work = std::function<void(Connection&)>;
    virtual void RunWith(const Work& work) = 0;
    virtual void RunTransaction(const Work& work) = 0;
    virtual void RunRead(const Work& work) = 0;

private:
    // Times the use for the observer, whether it succeeds or throws.
    struct Timed {
        const std::function<void(double)>& observer;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~Timed() {
            if (observer) observer(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    };
    template <typename F, typename Run>
    auto Returning(F& use, Run&& run) {
        Timed timed{useObserver};
        using Result = std::invoke_result_t<F&, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            run([&](Connection& c) { use(c); });
        } else {
            std::optional<Result> result;
            run([&](Connection& c) { result.emplace(use(c)); });
            return std::move(*result);
        }
    }
    std::function<void(double)> useObserver;
};

// How long one use of a store (With, InTransaction, Read) may wait for it,
// unless the service is given another limit.
constexpr double DefaultStoreTimeoutSeconds = 5;

// Opens the store a location names: a postgresql:// (or postgres://) URL, or
// else the path of an SQLite file. readers: connections that serve reads.
// timeoutSeconds bounds each use: a store that does not answer within it (a
// lock another process holds, a database server that stopped) fails the
// use with a storage fault rather than holding the request.
std::unique_ptr<Store> OpenStore(const std::string& location, int readers = 4,
                                 double timeoutSeconds = DefaultStoreTimeoutSeconds);

bool IsPostgresUrl(std::string_view location);

// What kind of fault a store error is, for the metrics: "timeout", "busy"
// (a lock another holds), "permission", "full", "unreachable" or "other".
const char* StoreErrorKind(const DatabaseError& error);

}  // namespace tarvex::server
