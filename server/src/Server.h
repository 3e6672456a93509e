#pragma once

#include <memory>

#include "handlers/Services.h"

namespace httplib {
class Server;
}

namespace tarvex::server {

// The HTTPS (or loopback plain HTTP) front of the service: routes, limits,
// the request thread pool and the request log.
class TarvexServer {
public:
    // Throws std::runtime_error when the TLS certificate or key cannot be used.
    explicit TarvexServer(Services services);
    ~TarvexServer();
    TarvexServer(const TarvexServer&) = delete;
    TarvexServer& operator=(const TarvexServer&) = delete;

    // Binds the listening socket and returns its port (the chosen one for
    // port 0). Throws std::runtime_error when it cannot bind.
    int Bind();
    // Serves until Stop; call after Bind.
    void Run();
    // From any thread; Run returns once requests in progress are done.
    void Stop();
    bool IsRunning() const;

private:
    void Configure();
    Services services;
    std::unique_ptr<httplib::Server> http;
};

}  // namespace tarvex::server
