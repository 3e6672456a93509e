#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Web.h"
#include "platform/desktop/web/CurlWeb.h"

namespace tarvex {

// A request as a local server received it.
struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    httplib::MultipartFormDataItems parts;  // in the order they came, for a multipart body

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<absent>" : it->second;
    }
};

// An HTTP or HTTPS server on 127.0.0.1 at a free port, run on its own thread
// for the life of the test. Handlers are added before Start().
class LocalServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LocalServer() : server(std::make_unique<httplib::Server>()) {}
    LocalServer(const std::string& certFile, const std::string& keyFile)
        : server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), scheme("https") {}
    ~LocalServer() {
        ReleaseStalls();
        server->stop();
        if (thread.joinable()) thread.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    bool Valid() const { return server->is_valid(); }

    // Serves `path` for GET and POST, recording each request before the
    // handler runs. A POST body is kept as it came, or as its parts in order.
    void Handle(const std::string& path, Handler handler) {
        server->Get(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
            Record(req, {});
            handler(req, res);
        });
        server->Post(path, [this, handler](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
            Record(req, Read(req, reader));
            handler(req, res);
        });
    }

    void Start() {
        server->set_tcp_nodelay(true);
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        // stop() before the loop runs would be missed and the join would hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!server->is_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int Port() const { return port; }
    std::string Origin(const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(port);
    }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return Origin(host) + path;
    }

    std::vector<SeenRequest> Seen() const {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Holds a handler until ReleaseStalls() or `limit` passes, whichever is first.
    void Stall(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, limit, [this] { return released; });
    }
    void ReleaseStalls() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    }

private:
    static SeenRequest Read(const httplib::Request& req, const httplib::ContentReader& reader) {
        SeenRequest body;
        if (!req.is_multipart_form_data()) {
            reader([&](const char* data, size_t size) {
                body.body.append(data, size);
                return true;
            });
            return body;
        }
        reader(
            [&](const httplib::MultipartFormData& part) {
                body.parts.push_back(part);
                return true;
            },
            [&](const char* data, size_t size) {
                body.parts.back().content.append(data, size);
                return true;
            });
        return body;
    }

    void Record(const httplib::Request& req, SeenRequest content) {
        content.method = req.method;
        content.path = req.path;
        content.headers = req.headers;
        std::lock_guard lock(mutex);
        seen.push_back(std::move(content));
    }

    std::unique_ptr<httplib::Server> server;
    std::string scheme = "http";
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::vector<SeenRequest> seen;
};

// Polls the adapter as the frame loop does, until the transfer is done or a
// few seconds pass. These tests cross a real socket, so the wait is real.
inline bool Await(CurlWeb& web, const WebTransfer& transfer,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!transfer.Done() && std::chrono::steady_clock::now() < until) {
        web.Poll();
        if (!transfer.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return transfer.Done();
}

}  // namespace tarvex
