// tarvex-server: the reference Tarvex service, and its admin commands.

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "Admin.h"
#include "RequestLog.h"
#include "Server.h"
#include "Sweeper.h"
#include "UtcClock.h"
#include "db/Database.h"
#include "engines/EngineFactory.h"

using namespace tarvex::server;

namespace {

constexpr std::chrono::seconds SweepInterval{600};

// Blocks SIGINT and SIGTERM in every thread and stops the server from one
// thread that waits for them, so no handler runs inside the request code.
std::thread StopOnSignal(TarvexServer& server) {
    return std::thread([&server] {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
    });
}

void BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

int Serve(const ServerOptions& options) {
    BlockStopSignals();
    SystemUtcClock clock;
    RequestLog log(std::cerr);
    Database db(options.dbPath);
    std::unique_ptr<AnswerEngine> engine = MakeEngine(options);
    Sweeper sweeper(db, clock, log, SweepInterval);
    TarvexServer server(Services{db, *engine, clock, log, options});
    int port = server.Bind();
    std::cout << "tarvex-server listening on " << (options.plainHttp ? "http" : "https") << "://"
              << (options.listenHost.find(':') != std::string::npos ? "[" + options.listenHost + "]"
                                                                    : options.listenHost)
              << ":" << port << std::endl;
    std::thread signals = StopOnSignal(server);
    signals.detach();
    server.Run();
    log.Note("tarvex-server stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "admin") {
        SystemUtcClock clock;
        return RunAdmin({args.begin() + 1, args.end()}, ProcessEnvironment(), clock, std::cout, std::cerr);
    }
    ParsedOptions parsed = ParseServerOptions(args, ProcessEnvironment());
    if (parsed.help) {
        std::cout << ServerUsage();
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "tarvex-server: " << parsed.error << '\n' << ServerUsage();
        return 2;
    }
    try {
        return Serve(parsed.options);
    } catch (const std::exception& e) {
        std::cerr << "tarvex-server: " << e.what() << '\n';
        return 1;
    }
}
