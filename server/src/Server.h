#pragma once

#include <memory>
#include <stdexcept>

#include "handlers/Services.h"

namespace tarvex::server {

struct ServerFront;

// A start-up failure the operator has to fix (a port in use, a database that
// cannot be written): the program says so and exits 2.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The HTTPS (or loopback plain HTTP) front of the service: a few network
// threads, each serving any number of connections, with deadlines and limits
// that no client can stretch; writes and answer engines run on a separate
// pool of request threads.
class TarvexServer {
public:
    // Throws std::runtime_error when the TLS certificate or key cannot be used.
    explicit TarvexServer(Services services);
    ~TarvexServer();
    TarvexServer(const TarvexServer&) = delete;
    TarvexServer& operator=(const TarvexServer&) = delete;

    // Binds the listening socket and returns its port (the chosen one for
    // port 0). Throws StartupError when it cannot bind, also when another
    // program holds the port.
    // With a metrics address in the options, binds that too.
    int Bind();
    // The metrics page's port after Bind; below 0 when there is none.
    int MetricsPort() const { return metricsPort; }
    // Serves until Stop; call after Bind.
    void Run();
    // From any thread; Run returns once requests in progress are answered.
    void Stop();
    bool IsRunning() const;
    // Reads the TLS certificate chain and key again from their files, for
    // the connections that start from now on (a renewed certificate).
    // Returns why they cannot be used, keeping the ones in use; "" once
    // replaced. From any thread.
    std::string ReloadTls();
    // Takes the settings that may change while it runs (RuntimeSettings)
    // from options; returns the variables whose values changed.
    std::vector<std::string> ApplyRuntimeSettings(const ServerOptions& options);

private:
    std::unique_ptr<ServerFront> front;
    int metricsPort = -1;
};

}  // namespace tarvex::server
