#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::server {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// The service's one database. Every access runs under one lock and lasts
// only as long as the SQL does: nothing slow (an answer engine, the network)
// may run inside With or InTransaction.
class Database {
public:
    // Opens (creating when missing) and brings the schema up to date.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    template <typename F>
    auto With(F&& use) {
        std::lock_guard lock(mutex);
        return use(*connection);
    }

    template <typename F>
    auto InTransaction(F&& use) {
        std::lock_guard lock(mutex);
        connection->Exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(use(*connection))>) {
                use(*connection);
                connection->Exec("COMMIT");
            } else {
                auto result = use(*connection);
                connection->Exec("COMMIT");
                return result;
            }
        } catch (...) {
            connection->Rollback();
            throw;
        }
    }

    // Moves everything the write-ahead log holds into the main file and
    // empties the log, so deleted content does not linger there.
    void TruncateLog();

private:
    std::mutex mutex;
    Connection* connection = nullptr;
};

}  // namespace tarvex::server
