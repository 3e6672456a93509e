// tarvex-server: the reference Tarvex service, and its admin commands.

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "Admin.h"
#include "BuildCommit.h"
#include "EnvFile.h"
#include "Metrics.h"
#include "RequestLog.h"
#include "Server.h"
#include "Sweeper.h"
#include "UtcClock.h"
#include "db/Store.h"
#include "engines/EngineFactory.h"

using namespace tarvex::server;

namespace {

constexpr std::chrono::seconds SweepInterval{600};
// A stop lets requests in flight finish for this long; an answer engine
// still thinking after it is not waited for. The unit gives 10 s.
constexpr std::chrono::seconds DrainLimit{8};

// The settings file the unit reads, as it is now; nothing when this
// process was not started by systemd, whose environment came from it.
std::map<std::string, std::string> SettingsFileNow() {
    if (!std::getenv("INVOCATION_ID")) return {};
    const char* named = std::getenv("TARVEX_SERVER_ENV_FILE");
    return ReadEnvFile(named ? named : DefaultEnvFile);
}

// SIGHUP (systemctl reload): the TLS certificate chain and key are read
// again for new connections, as a renewal needs, and the settings that may
// change at run time are taken from the settings file; connections and
// requests go on meanwhile. A file that cannot be used keeps what is in use.
void Reload(TarvexServer& server, RequestLog& log, const std::vector<std::string>& args) {
    sd_notify(0, "RELOADING=1");
    std::string problem = server.ReloadTls();
    if (!problem.empty()) {
        log.Note("reload: " + problem + "; the certificate and key in use stay", Priority::Error);
    }
    try {
        const auto file = SettingsFileNow();
        // The file's values over those this process started with, and the
        // command line over both, as at the start.
        ParsedOptions parsed = ParseServerOptions(args, [&file](const char* name) -> std::optional<std::string> {
            if (auto it = file.find(name); it != file.end()) return it->second;
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
        if (!parsed.error.empty()) {
            problem = parsed.error;
            log.Note("reload: the settings file is not taken: " + parsed.error, Priority::Error);
        } else {
            for (const std::string& name : server.ApplyRuntimeSettings(parsed.options)) {
                log.Note("reload: " + name + " taken from the settings file", Priority::Info);
            }
        }
        const auto& runtime = RuntimeSettings::Variables();
        for (const auto& [name, value] : file) {
            const char* started = std::getenv(name.c_str());
            if (name.rfind("TARVEX_SERVER_", 0) == 0 && (!started || value != started) &&
                std::find(runtime.begin(), runtime.end(), name) == runtime.end()) {
                log.Note("reload: " + name + " changed in the settings file; it takes effect at the next restart",
                         Priority::Warning);
            }
        }
    } catch (const std::exception& e) {
        problem = e.what();
        log.Note(std::string("reload: ") + e.what(), Priority::Error);
    }
    log.Note(problem.empty() ? "reloaded: the TLS certificate and key were read again" : "reload done, with faults",
             Priority::Info);
    sd_notify(0, "READY=1");
}

// Blocks SIGINT, SIGTERM and SIGHUP in every thread and handles them on one
// thread that waits for them, so no handler runs inside the request code.
// systemd hears that the service is reloading or stopping (no notification
// socket: no effect).
std::thread StopOnSignal(TarvexServer& server, RequestLog& log, const std::vector<std::string>& args) {
    return std::thread([&server, &log, args] {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        int received = 0;
        while (sigwait(&signals, &received) == 0 && received == SIGHUP) Reload(server, log, args);
        sd_notify(0, "STOPPING=1");
        server.Stop();
        std::this_thread::sleep_for(DrainLimit);
        log.Note(
            "tarvex-server stopped with requests still unanswered after " + std::to_string(DrainLimit.count()) + " s",
            Priority::Warning);
        std::_Exit(1);
    });
}

void BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// A line for standard output or error outside the log, with the priority
// the journal should give it.
std::string Line(Priority priority, const std::string& text) {
    return (LogsToJournal() ? PriorityPrefix(priority) : "") + text;
}

// Each connection is a file descriptor: allow as many as the system lets us.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::cerr << Line(Priority::Warning,
                              std::string("tarvex-server: cannot raise the open-file limit: ") + std::strerror(errno))
                      << std::endl;
        }
    }
}

// The store must take writes before the service answers anyone: a read-only
// file or a full disk is the operator's to fix, not a 500 on every request.
std::unique_ptr<Store> OpenWritableStore(const ServerOptions& options) {
    // A URL may hold a password: only its scheme goes to the message.
    std::string named = IsPostgresUrl(options.dbPath) ? "the PostgreSQL database" : "the database " + options.dbPath;
    try {
        int readers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
        auto db = OpenStore(options.dbPath, readers, options.storeTimeoutSeconds);
        db->CheckWritable();
        return db;
    } catch (const DatabaseError& e) {
        throw StartupError("cannot write " + named + ": " + e.what());
    }
}

// Uploads of a megabyte or more come and go on many threads. Mapping each
// such block on its own costs a page fault per 4 KB and an unmap per block,
// which was most of an upload's time; from the heaps, the next upload
// reuses the same pages. Nor may a free() hand the top of a heap back: with
// a small trim threshold each upload's pages went back as it ended and
// faulted in again for the next one. The body budget bounds what the heaps
// can grow to, and the server gives the pages back once it is idle.
void KeepLargeBlocksInHeaps() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 8);
}

// A misspelt variable would otherwise be ignored without a word, leaving
// its default in force.
void WarnOfUnknownSettings(RequestLog& log) {
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        names.emplace_back(text.substr(0, text.find('=')));
    }
    for (const std::string& name : UnknownSettings(names)) {
        log.Note("the environment variable " + name + " is no setting of tarvex-server; it is ignored (see --help)",
                 Priority::Warning);
    }
}

int Serve(const ServerOptions& options, const std::vector<std::string>& args) {
    BlockStopSignals();
    RaiseOpenFileLimit();
    KeepLargeBlocksInHeaps();
    SystemUtcClock clock;
    RequestLog log(STDERR_FILENO, LogsToJournal(), options.logEveryRequest);
    WarnOfUnknownSettings(log);
    Metrics metrics(TARVEX_VERSION, TARVEX_COMMIT);
    std::unique_ptr<Store> store = OpenWritableStore(options);
    Store& db = *store;
    db.ObserveUses([&metrics](double seconds) { metrics.StoreUse(seconds); });
    std::unique_ptr<AnswerEngine> engine = MakeEngine(options, &metrics);
    Sweeper sweeper(db, clock, log, SweepInterval);
    TarvexServer server(Services{db, *engine, clock, log, metrics, options});
    int port = server.Bind();
    std::cout << Line(Priority::Info, "tarvex-server listening on ") << (options.plainHttp ? "http" : "https") << "://"
              << (options.listenHost.find(':') != std::string::npos ? "[" + options.listenHost + "]"
                                                                    : options.listenHost)
              << ":" << port << std::endl;
    if (server.MetricsPort() >= 0) {
        std::cout << Line(Priority::Info, "tarvex-server metrics on http://") << options.metricsHost << ":"
                  << server.MetricsPort() << "/metrics" << std::endl;
    }
    std::thread signals = StopOnSignal(server, log, args);
    signals.detach();
    sd_notify(0, "READY=1");
    server.Run();
    log.Note("tarvex-server stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "admin") {
        SystemUtcClock clock;
        const std::vector<std::string> adminArgs(args.begin() + 1, args.end());
        if (std::string problem = BecomeStoreOwner(adminArgs, ProcessEnvironment()); !problem.empty()) {
            std::cerr << "tarvex-server admin: " << problem << '\n';
            return 1;
        }
        return RunAdmin(adminArgs, ProcessEnvironment(), clock, std::cout, std::cerr);
    }
    ParsedOptions parsed = ParseServerOptions(args, ProcessEnvironment());
    if (parsed.help) {
        std::cout << ServerUsage();
        return 0;
    }
    if (parsed.version) {
        std::cout << "tarvex-server " << TARVEX_VERSION << " (commit " << TARVEX_COMMIT << ")\n";
        return 0;
    }
    // One line each: under systemd a start that fails is in the journal,
    // where the usage would bury the reason.
    if (!parsed.error.empty()) {
        std::cerr << Line(Priority::Error,
                          "tarvex-server: " + parsed.error + " (tarvex-server --help lists the options)")
                  << std::endl;
        return 2;
    }
    try {
        return Serve(parsed.options, args);
    } catch (const StartupError& e) {
        std::cerr << Line(Priority::Error, std::string("tarvex-server: ") + e.what()) << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << Line(Priority::Error, std::string("tarvex-server: ") + e.what()) << std::endl;
        return 1;
    }
}
