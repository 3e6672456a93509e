#include "Server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "RequestLog.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"

namespace tarvex::server {

namespace {

using SteadyClock = std::chrono::steady_clock;

// When the request being served on this thread was routed; the logger reads
// and clears it, so a request that fails before routing logs no latency.
thread_local std::optional<SteadyClock::time_point> routedAt;

std::unique_ptr<httplib::Server> MakeHttp(const ServerOptions& options) {
    if (options.plainHttp) return std::make_unique<httplib::Server>();
    auto setup = [&options](SSL_CTX& ctx) {
        return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate_chain_file(&ctx, options.tlsCert.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, options.tlsKey.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_check_private_key(&ctx) == 1;
    };
    auto https = std::make_unique<httplib::SSLServer>(setup);
    if (!https->is_valid()) throw std::runtime_error("cannot use the TLS certificate or key");
    return https;
}

}  // namespace

TarvexServer::TarvexServer(Services services) : services(std::move(services)) {
    http = MakeHttp(this->services.options);
    Configure();
}

TarvexServer::~TarvexServer() = default;

void TarvexServer::Configure() {
    const ServerOptions& options = services.options;
    std::size_t threads = static_cast<std::size_t>(options.threads);
    http->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Without it every keep-alive answer waits about 40 ms for the peer's ACK.
    http->set_tcp_nodelay(true);
    http->set_keep_alive_max_count(1000);
    http->set_payload_max_length(options.maxBodyBytes);
    http->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        routedAt = SteadyClock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http->set_error_handler(httplib::Server::Handler(
        [this](const httplib::Request&, httplib::Response& response) { FillErrorBody(services, response); }));
    http->set_exception_handler([this](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        services.log.Note("request failed: " + what);
        SendRefusal(response, 500, "Something went wrong on the service. Please try again.", Reason::ServerError);
    });
    http->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        double ms = -1;
        if (routedAt) ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - *routedAt).count();
        routedAt.reset();
        services.log.Request(request.method, request.path, response.status, ms);
    });
    AddRoutes(*http, services);
}

int TarvexServer::Bind() {
    const ServerOptions& options = services.options;
    int port = options.listenPort == 0
                   ? http->bind_to_any_port(options.listenHost)
                   : (http->bind_to_port(options.listenHost, options.listenPort) ? options.listenPort : -1);
    if (port <= 0) {
        throw std::runtime_error("cannot listen on " + options.listenHost + ":" + std::to_string(options.listenPort));
    }
    return port;
}

void TarvexServer::Run() { http->listen_after_bind(); }

void TarvexServer::Stop() { http->stop(); }

bool TarvexServer::IsRunning() const { return http->is_running(); }

}  // namespace tarvex::server
