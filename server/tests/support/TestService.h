#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "FakeUtcClock.h"
#include "Metrics.h"
#include "Options.h"
#include "RequestLog.h"
#include "Server.h"
#include "TempDir.h"
#include "db/Database.h"
#include "db/Store.h"
#include "engines/AnswerEngine.h"

namespace tarvex::server {

struct ServiceSetup {
    std::optional<AppVersion> minAppVersion = std::nullopt;
    std::size_t maxBodyBytes = 12 * 1024 * 1024;
    std::size_t bodyMemoryBytes = 32 * 1024 * 1024;
    std::size_t maxTextChars = 4000;
    AnswerEngine* engine = nullptr;  // the offline engine when null
    double headTimeoutSeconds = 10;
    double storeTimeoutSeconds = DefaultStoreTimeoutSeconds;
    double uploadWindowSeconds = 10;
    std::int64_t historyQuotaBytes = std::int64_t{2} * 1024 * 1024 * 1024;
    int maxConnections = 10000;
    std::string dbFolder = {};  // a fresh temporary folder when empty
    // The store of another service, to share it; when empty, a fresh one of
    // the kind TestStoreKind names.
    std::string dbLocation = {};
    bool metrics = false;  // a metrics page on a port of its own choosing
    // Any further change to the options, made last.
    std::function<void(ServerOptions&)> tune = {};
};

// The store the tests of this process run on: PostgreSQL when the
// environment variable TARVEX_TEST_STORE is "postgresql" (a throwaway
// cluster of its own), else SQLite files.
bool TestsUsePostgres();
// A fresh empty store of that kind; SQLite files go into folder.
std::string NewTestStore(const std::string& folder);

// The service in this process over real HTTPS on 127.0.0.1 with a port of
// its own choosing, a fresh database and a fake calendar clock.
class TestService {
public:
    explicit TestService(ServiceSetup setup = {});
    ~TestService();

    // A client that trusts only the test authority, with verification on.
    std::unique_ptr<httplib::SSLClient> Client() const;

    // Adds a company straight to the database and returns its app key.
    std::string AddCompany(const std::string& name, bool history, const std::string& warning = "",
                           std::optional<std::string> termsVersion = std::nullopt);
    std::int64_t AddMachine(const std::string& company, const std::string& machine);

    Store& Db() { return *db; }
    FakeUtcClock& Clock() { return clock; }
    // The SQLite file, or the PostgreSQL URL.
    const std::string& DbPath() const { return dbPath; }
    int Port() const { return port; }
    int MetricsPort() const { return server->MetricsPort(); }
    TarvexServer& Server() { return *server; }

    // Stops serving; the request log may be read only after this.
    void Stop();
    std::string Log() const { return logText.str(); }

private:
    TempDir dir;
    std::string dbPath;
    FakeUtcClock clock;
    std::ostringstream logText;
    RequestLog log{logText};
    Metrics metrics{"1.2.3", "abc1234"};
    std::unique_ptr<Store> db;
    std::unique_ptr<AnswerEngine> ownEngine;
    std::unique_ptr<TarvexServer> server;
    std::thread serving;
    int port = 0;
};

// The four identity headers of the app.
httplib::Headers AppHeaders(const std::string& key, const std::string& version = "1.0.0",
                            const std::string& device = "device-1-commercial");

// The answer body as JSON; null when there is no answer or it is not JSON.
nlohmann::json BodyJson(const httplib::Result& result);

// A small JPEG-shaped byte string: SOI, an APP segment holding marker, EOI.
std::string FakeJpeg(const std::string& marker, std::size_t padding = 0);

}  // namespace tarvex::server
