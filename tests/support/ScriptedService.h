/*
 * Runs a small HTTP server on its own thread and answers the client's requests with JSON prepared
 * in the constructor. Handlers pass through Reply, which notes the request before filling in the
 * answer, and tests read those notes through Requests or CountOf. One mutex guards the notes and
 * the two flags that control "/api/end". The destructor first frees a held "/api/end" handler,
 * then stops the server and joins its thread.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvex {

// A scripted Tarvex service on 127.0.0.1 that records the requests it gets.
class ScriptedService {
public:
    struct Seen {
        std::string path;
        httplib::Headers headers;
        httplib::Params params;

        std::string Header(const std::string& name) const {
            auto it = headers.find(name);
            // A missing header reads as "<absent>", which keeps it apart from one sent with an
            // empty value.
            return it == headers.end() ? "<absent>" : it->second;
        }
    };

    // marks, when given, is the answer's list of marks as the service sends it;
    // with machines given, the company has machine history on and these machines.
    explicit ScriptedService(std::string answer = "Check fuse F3 on the conveyor.", nlohmann::json marks = nullptr,
                             std::optional<std::vector<std::string>> machines = std::nullopt) {
        // Sends small answers at once instead of letting TCP hold them back to fill a packet.
        server.set_tcp_nodelay(true);
        nlohmann::json ask{{"reply", std::move(answer)}};
        // A null leaves the key out altogether, whereas an empty array would still be sent as a
        // list.
        if (!marks.is_null()) ask["marks"] = std::move(marks);
        const std::string askBody = ask.dump();
        nlohmann::json check{{"company", "Acme"}};
        if (machines) {
            check["history"] = true;
            // Made an array explicitly, since a default json value would go out as null when there
            // are no machines. Ids count from 1, so two names get ids 1 and 2.
            nlohmann::json list = nlohmann::json::array();
            for (std::size_t i = 0; i < machines->size(); ++i)
                list.push_back({{"id", i + 1}, {"name", (*machines)[i]}});
            const std::string listBody = nlohmann::json{{"machines", list}}.dump();
            server.Get("/api/machines", [this, listBody](const auto& req, auto& res) { Reply(req, res, listBody); });
        }
        server.Get("/api/check",
                   [this, checkBody = check.dump()](const auto& req, auto& res) { Reply(req, res, checkBody); });
        server.Post("/api/ask", [this, askBody](const auto& req, auto& res) { Reply(req, res, askBody); });
        server.Post("/api/agreement", [this](const auto& req, auto& res) { Reply(req, res, "{}"); });
        server.Post("/api/end", [this](const auto& req, auto& res) {
            Reply(req, res, "{}");
            // Taken only after Reply has returned, because Reply locks the same non-recursive
            // mutex. The wait gives it up again, so other requests can still be recorded.
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return !holdEnd || stopping; });
        });
        // Binding before the thread starts means the port chosen by the system is known as soon as
        // the constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() is only safe once the loop runs; the bound socket queues connections until then.
        for (int i = 0; i < 1000 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedService() {
        {
            // The flag changes under the lock so that a handler cannot check it, miss the change
            // and then sleep through the notification.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        released.notify_all();
        server.stop();
        thread.join();
    }

    // From now on "/api/end" is recorded but never answered while the service runs.
    void NeverAnswerEnd() {
        std::lock_guard lock(mutex);
        holdEnd = true;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::vector<Seen> Requests() {
        // Returns a copy made under the lock, so a caller can go through it while further requests
        // arrive.
        std::lock_guard lock(mutex);
        return seen;
    }
    std::size_t CountOf(const std::string& path) {
        std::size_t n = 0;
        for (const Seen& r : Requests()) n += r.path == path;
        return n;
    }

private:
    void Reply(const httplib::Request& req, httplib::Response& res, const std::string& body) {
        {
            // Recorded before the answer goes out: a client that has received its answer can rely
            // on finding the request in the list.
            std::lock_guard lock(mutex);
            seen.push_back({req.path, req.headers, req.params});
        }
        res.set_content(body, "application/json");
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable released;
    bool holdEnd = false;
    bool stopping = false;
    std::vector<Seen> seen;
};

}  // namespace tarvex
