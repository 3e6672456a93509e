#pragma once

#include <memory>
#include <string>

#include "TempDir.h"

namespace tarvex::server {

// A throwaway PostgreSQL cluster in a temporary folder, reached only by its
// Unix socket there, and stopped (and deleted) when the object goes.
// PostgreSQL refuses to run as root, so as root the cluster runs as the
// unprivileged user "nobody". The server ends with the thread that started
// it (also when the test program crashes): make and restart clusters on the
// test's main thread.
class PostgresCluster {
public:
    // Throws std::runtime_error when the cluster cannot be made or started.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Creates an empty database of its own and returns its postgresql:// URL.
    std::string NewDatabase();
    // The URL of the cluster's maintenance database.
    std::string AdminUrl() const;

    // Stops the server (as a crash would: no clean shutdown) and starts it
    // again; the databases stay.
    void Stop();
    void Start();
    // Stops the server and all its processes (SIGSTOP), as a machine that
    // hangs would: connections stay open and nothing answers. Thaw lets
    // them go on.
    void Freeze();
    void Thaw();

private:
    std::string Url(const std::string& database) const;
    TempDir dir;
    int databases = 0;
    int server = 0;  // the server's process id while it runs
};

// Where PostgreSQL's programs are; empty when it is not installed.
std::string PostgresBinaries();

// One cluster for the whole test program, started the first time it is
// asked for; null (with why in reason) when PostgreSQL is not installed or
// would not start.
PostgresCluster* SharedPostgres(std::string& reason);

}  // namespace tarvex::server
