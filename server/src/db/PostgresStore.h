#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // vacuum: whether the store calls VacuumIfDue on a thread of its own,
    // at most every two seconds, or leaves the calls to its owner.
    enum class Vacuum { OwnThread, ByOwner };
    explicit PostgresStore(const std::string& url, int connections = 4,
                           double timeoutSeconds = DefaultStoreTimeoutSeconds, Vacuum vacuum = Vacuum::OwnThread);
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

    // A replaced image leaves its bytes behind as dead rows until a vacuum
    // marks their room free: under a steady stream of new photos the table
    // grows by all of them before autovacuum's next round comes. After a
    // commit that deleted images this vacuums the tables such an ask
    // rewrites (images, sessions, session_exchanges), on a connection of
    // its own and under an advisory lock, so of several instances one does
    // it at a time. Returns whether it vacuumed; false when no image was
    // deleted since the last vacuum, another instance is vacuuming, or the
    // vacuum failed: it stays due in the last two, and autovacuum remains.
    bool VacuumIfDue();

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

    void ImagesDeleted();
    void VacuumLoop();

    std::string url;
    std::chrono::milliseconds timeout;
    std::mutex mutex;
    std::condition_variable connectionFree;
    std::vector<std::unique_ptr<PostgresConnection>> connections;  // all of them
    std::vector<PostgresConnection*> idle;                         // those not lent out

    std::mutex vacuumerMutex;
    std::unique_ptr<PostgresConnection> vacuumer;  // made on first use
    std::mutex vacuumMutex;
    std::condition_variable vacuumWanted;
    bool vacuumDue = false;
    bool closing = false;
    std::thread vacuumThread;
};

// The schema version this build writes into a PostgreSQL store.
int CurrentPostgresSchemaVersion();

}  // namespace tarvex::server
