#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Validation.h"
#include "db/Store.h"

namespace tarvex::server {

enum class EngineKind { Offline, OpenAi };

struct ServerOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 8443;  // 0 picks a free port
    std::string tlsCert;
    std::string tlsKey;
    bool plainHttp = false;       // loopback only
    bool kernelTls = true;        // where the kernel offers it
    bool logEveryRequest = true;  // false: only requests answered 5xx get a line
    std::string webRoot;          // the browser edition's files, served at /app/; empty: none
    std::string dbPath = "tarvex.db";
    std::optional<AppVersion> minAppVersion;
    EngineKind engine = EngineKind::Offline;
    std::string engineUrl;
    std::string engineKeyFile;
    std::string engineCaFile;  // empty: the system's certificate authorities
    std::string engineModel;
    double engineTimeoutSeconds = 60;
    // The offline engine's photo reading: photos read at once (0: one per
    // core), the longest wait for a reader, and the most pixels one is read at.
    std::size_t photoReaders = 0;
    double photoWaitSeconds = 10;
    std::size_t photoPixels = 2000 * 2000;
    std::size_t maxBodyBytes = 12 * 1024 * 1024;
    std::size_t maxTextChars = 4000;
    // Request bodies held at once across all connections; more wait their
    // turn. 0: as BodyMemoryBytes sizes it.
    std::size_t bodyMemoryBytes = 0;
    // An upload slower than this over the last window, once its first
    // window is over, is cut with 408.
    std::size_t minUploadBytesPerSecond = 16 * 1024;
    double uploadWindowSeconds = 10;
    int threads = 64;   // request threads: writes and answer engines run on them
    int ioThreads = 0;  // network threads; 0: one per core
    int maxConnections = 10000;
    double headTimeoutSeconds = 10;  // the TLS handshake and the request head together
    double idleTimeoutSeconds = 30;  // a kept-alive connection waiting for its next request
    // One use of the store at most (a lock, a connection, a statement);
    // past it the request is answered 503.
    double storeTimeoutSeconds = DefaultStoreTimeoutSeconds;
    std::int64_t historyQuotaBytes = std::int64_t{2} * 1024 * 1024 * 1024;  // images saved per company
    // The metrics page's own address (plain HTTP); no page when the port is below 0.
    std::string metricsHost;
    int metricsPort = -1;

    // What one client may hold of the service while its bodies arrive.
    double bodyWaitSeconds = 5;                                 // a wait for body memory, then 503 with Retry-After
    std::size_t spoolBytes = std::size_t{1} << 30;              // bodies kept on disk while they arrive, in all
    std::size_t addressInFlightBytes = std::size_t{128} << 20;  // bodies arriving from one address
    std::size_t companyInFlightBytes = std::size_t{256} << 20;  // bodies arriving under one company's key
    int addressHeadConnections = 64;  // connections of one address still in their handshake or first head
    // Photos of sessions, not saved to history, per company; more are refused.
    std::int64_t unsavedImageBytes = std::int64_t{1} << 30;
    // Below this much free on the store's or the temporary folder's disk, new photos get 503.
    std::uint64_t minFreeDiskBytes = std::uint64_t{256} << 20;
    bool tlsLegacyCiphers = false;  // TLS 1.2 suites without forward secrecy or AEAD, for old clients
};

// Reads an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup ProcessEnvironment();

struct ParsedOptions {
    ServerOptions options;
    bool help = false;
    bool version = false;
    std::string error;  // empty when the options can be used
};

// The body memory: --body-memory, else room for an upload on each request
// thread that the connection limit lets be busy, and for the largest body.
std::size_t BodyMemoryBytes(const ServerOptions& options);
// An upload as the default body memory allows for each: a photo as the app
// sends it is about a megabyte.
constexpr std::size_t UploadAllowance = 2 * 1024 * 1024;

// Command-line options override the matching TARVEX_SERVER_* variables,
// which override the defaults.
ParsedOptions ParseServerOptions(const std::vector<std::string>& args, const EnvLookup& env);

std::string ServerUsage();

// Of the environment's variable names, those that look like settings
// (TARVEX_SERVER_...) but are none, in the order given.
std::vector<std::string> UnknownSettings(const std::vector<std::string>& names);

// 127.0.0.0/8, ::1 and localhost.
bool IsLoopbackHost(std::string_view host);

// "HOST:PORT" or "[V6]:PORT" into its parts; false when it is neither.
bool SplitHostPort(std::string_view text, std::string& host, int& port);

}  // namespace tarvex::server
