#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/Store.h"

namespace tarvex::server {

class PostgresConnection;

// The store several instances share: a PostgreSQL database reached through
// a pool of connections. Each connection prepares a statement once, the
// first time it runs it. Nothing of a session is kept in this process, so
// any instance may answer any request.
class PostgresStore final : public Store {
public:
    // url: a postgresql:// connection URL. Opens connections (pool of them)
    // and brings the schema up to date, one instance at a time.
    // timeoutSeconds bounds each use: the wait for a free connection, a
    // connect, and every statement, on the server (statement and lock
    // timeouts) and here, so a server that stopped answering fails the use
    // as a storage fault. A connection that timed out is made anew on its
    // next use, so the pool recovers once the server answers again.
    explicit PostgresStore(const std::string& url, int connections = 4,
                           double timeoutSeconds = DefaultStoreTimeoutSeconds);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    // PostgreSQL cleans deleted rows out by itself (vacuum).
    void TruncateLog() override {}
    void CheckWritable() override;
    // A session advisory lock named after the work, tried, never waited for.
    bool RunAlone(std::string_view name, const std::function<void()>& work) override;

    // Images are in a table of their own, so the rows that change with
    // every ask (sessions) stay small and an image is written only when a
    // new one arrives. Instances on other machines reach it there, and it
    // goes with the database's backups.
    StagedImage StageImage(std::string_view bytes, std::string hash) override;
    void UnstageImage(const StagedImage&) noexcept override {}
    std::string ImageBytes(const ImageRow& row) override { return row.rowBytes; }
    int SweepOrphanImages() override { return 0; }

private:
    void RunWith(const Work& work) override;
    void RunTransaction(const Work& work) override;
    void RunRead(const Work& work) override;

    struct Lease {
        explicit Lease(PostgresStore& store);
        ~Lease();
        PostgresStore& store;
        PostgresConnection* connection;
    };

    std::chrono::milliseconds timeout;
    std::mutex mutex;
    std::condition_variable connectionFree;
    std::vector<std::unique_ptr<PostgresConnection>> connections;  // all of them
    std::vector<PostgresConnection*> idle;                         // those not lent out
};

// The schema version this build writes into a PostgreSQL store.
int CurrentPostgresSchemaVersion();

}  // namespace tarvex::server
