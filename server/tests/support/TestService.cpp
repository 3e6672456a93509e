/*
 * Runs a real server inside the test process, on a thread of its own, over a SQLite file or a
 * PostgreSQL database. The constructor picks and opens the store, chooses the engine, binds the
 * port, starts the thread and waits until the server runs; Stop ends and joins it. The helpers
 * seed the store directly, without a request, and build or read what tests exchange with the
 * service.
 */
#include "TestService.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "PostgresCluster.h"
#include "TestPki.h"
#include "engines/EngineFactory.h"
#include "store/Companies.h"
#include "store/Machines.h"

namespace tarvex::server {

namespace {

ServerOptions OptionsFor(const ServiceSetup& setup, const std::string& dbPath) {
    ServerOptions options;
    options.listenHost = "127.0.0.1";
    // Port 0 lets the system pick a free port, so services running side by side do not collide;
    // Bind returns the real number.
    options.listenPort = 0;
    options.tlsCert = SharedPki().serverCert;
    options.tlsKey = SharedPki().serverKey;
    options.dbPath = dbPath;
    options.minAppVersion = setup.minAppVersion;
    options.maxBodyBytes = setup.maxBodyBytes;
    options.bodyMemoryBytes = setup.bodyMemoryBytes;
    options.maxTextChars = setup.maxTextChars;
    options.threads = 16;
    options.ioThreads = 2;
    options.headTimeoutSeconds = setup.headTimeoutSeconds;
    options.storeTimeoutSeconds = setup.storeTimeoutSeconds;
    options.uploadWindowSeconds = setup.uploadWindowSeconds;
    options.historyQuotaBytes = setup.historyQuotaBytes;
    options.maxConnections = setup.maxConnections;
    // The tests' photos must not depend on how full the machine's disk is.
    options.minFreeDiskBytes = 0;
    if (setup.metrics) {
        options.metricsHost = "127.0.0.1";
        options.metricsPort = 0;
    }
    // The store is already open by now, so changing dbPath or storeTimeoutSeconds here affects
    // only what the server is told.
    if (setup.tune) setup.tune(options);
    return options;
}

// dbLocation wins over dbFolder. A dbFolder gives a SQLite path whatever TARVEX_TEST_STORE says.
std::string Location(const ServiceSetup& setup, const TempDir& dir) {
    if (!setup.dbLocation.empty()) return setup.dbLocation;
    if (!setup.dbFolder.empty()) return setup.dbFolder + "/tarvex.db";
    return NewTestStore(dir.Path());
}

}  // namespace

// Unset, or any value but exactly "postgresql", means SQLite.
bool TestsUsePostgres() {
    const char* kind = std::getenv("TARVEX_TEST_STORE");
    return kind && std::string(kind) == "postgresql";
}

// The SQLite file name is fixed, so a separate store needs a separate folder. With PostgreSQL each
// call makes a new database in the shared cluster and folder is not used.
std::string NewTestStore(const std::string& folder) {
    if (!TestsUsePostgres()) return folder + "/tarvex.db";
    std::string reason;
    PostgresCluster* cluster = SharedPostgres(reason);
    if (!cluster) throw std::runtime_error("no PostgreSQL for the tests: " + reason);
    return cluster->NewDatabase();
}

// Location uses dir, so dir must stay declared before dbPath: members are built in that order.
TestService::TestService(ServiceSetup setup) : dbPath(Location(setup, dir)) {
    // Applies to the whole process. By default, writing to a connection the other side has closed
    // would end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    db = OpenStore(dbPath, 4, setup.storeTimeoutSeconds);
    db->ObserveUses([this](double seconds) { metrics.StoreUse(seconds); });
    AnswerEngine* engine = setup.engine;
    // An engine from the setup is only borrowed and must outlive this service.
    if (!engine) {
        ownEngine = MakeEngine(ServerOptions{}, &metrics);
        engine = ownEngine.get();
    }
    // The store, engine, clock, log and metrics are declared before server, so they are destroyed
    // after it.
    server = std::make_unique<TarvexServer>(Services{*db, *engine, clock, log, metrics, OptionsFor(setup, dbPath)});
    // Bound here and not on the thread, so port is set before the constructor returns.
    port = server->Bind();
    serving = std::thread([this] { server->Run(); });
    // The socket already accepts; this only makes sure Stop finds it running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server->IsRunning()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test service did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestService::~TestService() { Stop(); }

void TestService::Stop() {
    // Makes a second call harmless, such as the destructor's after a test has called Stop itself.
    if (!serving.joinable()) return;
    server->Stop();
    serving.join();
}

std::unique_ptr<httplib::SSLClient> TestService::Client() const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(SharedPki().caCert.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
}

std::string TestService::AddCompany(const std::string& name, bool history, const std::string& warning,
                                    std::optional<std::string> termsVersion) {
    std::string key = NewAppKey();
    NewCompany company{name, history, warning, std::move(termsVersion)};
    // The store gets only the key's hash; the returned key is the one plain copy. The server::
    // prefix is needed because the member of the same name hides the free function.
    db->With([&](Connection& c) { server::AddCompany(c, company, HashAppKey(key), clock.NowSeconds()); });
    return key;
}

// The company must have been added before, else this throws.
std::int64_t TestService::AddMachine(const std::string& company, const std::string& machine) {
    return db->InTransaction([&](Connection& c) {
        auto owner = FindCompanyByName(c, company);
        if (!owner) throw std::runtime_error("no such company");
        return FindOrAddMachine(c, owner->id, machine, clock.NowSeconds()).machine.id;
    });
}

httplib::Headers AppHeaders(const std::string& key, const std::string& version, const std::string& device) {
    return {{"X-App-Key", key}, {"X-Device-Id", device}, {"X-App-Edition", "commercial"}, {"X-App-Version", version}};
}

nlohmann::json BodyJson(const httplib::Result& result) {
    if (!result) return nullptr;
    // With exceptions off, bad JSON comes back as a discarded value, which is turned into null
    // below.
    nlohmann::json parsed = nlohmann::json::parse(result->body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

std::string FakeJpeg(const std::string& marker, std::size_t padding) {
    std::string payload = marker + std::string(padding, 'p');
    // The segment length counts its own two bytes. Marker "abc" with padding 300 gives 303 + 2 =
    // 305, written as 01 31. Two bytes hold at most 65535, so the payload may have up to 65533
    // bytes.
    std::size_t length = payload.size() + 2;
    std::string jpeg = "\xff\xd8\xff\xe1";
    jpeg.push_back(static_cast<char>((length >> 8) & 0xff));
    jpeg.push_back(static_cast<char>(length & 0xff));
    jpeg += payload;
    jpeg += "\xff\xd9";
    return jpeg;
}

}  // namespace tarvex::server
