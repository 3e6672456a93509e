// The service killed outright in the middle of a burst of questions: the
// database stays sound and keeps every question it acknowledged.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "Child.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TestService.h"
#include "db/Database.h"

namespace tarvex::server {
namespace {

// Port 0 lets the system pick a free port, which is then read from the server's output, so the
// restart does not depend on the first port being free again.
std::vector<std::string> ServerArgs(const std::string& db) {
    const TestPki& pki = SharedPki();
    return {"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", pki.serverCert, "--tls-key", pki.serverKey};
}

// Two halves of 16 hex digits, 32 characters and a terminating zero. Client 0 with question 5
// gives a half ending in 1 and a half ending in 5, so no two questions share a session.
std::string SessionOf(int client, int question) {
    char id[33];
    std::snprintf(id, sizeof id, "%016x%016x", client + 1, question);
    return id;
}

TEST(CrashTest, AKillDuringABurstOfQuestionsLosesNothingAcknowledged) {
    // Clients write to a server that is gone.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    std::string db = dir.File("tarvex.db");
    Child admin({"admin", "add-company", "Acme", "--create", "--db", db});
    std::string key = admin.FirstLine();
    ASSERT_EQ(admin.Wait(), 0);

    auto server = std::make_unique<Child>(ServerArgs(db));
    int port = ListeningPort(*server);
    ASSERT_GT(port, 0);

    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    std::string photo = FakeJpeg("burst", 64 * 1024);
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            httplib::SSLClient client("127.0.0.1", port);
            client.set_ca_cert_path(SharedPki().caCert.c_str());
            client.enable_server_certificate_verification(true);
            // Limits how long a thread can sit in a read once the server is gone, so that the
            // joins below return.
            client.set_read_timeout(5);
            for (int q = 0; !stop; ++q) {
                std::string session = SessionOf(c, q);
                httplib::MultipartFormDataItems items = {{"sessionId", session, "", ""},
                                                         {"text", "motor hums", "", ""},
                                                         {"photo", photo, "photo.jpg", "image/jpeg"}};
                auto result = client.Post("/api/ask", AppHeaders(key), items);
                // No response means the connection failed, as it does after the kill. Such a
                // question is not recorded, since the server may or may not have stored it.
                if (!result) break;
                if (result->status == 200) {
                    std::lock_guard lock(mutex);
                    acknowledged.insert(session);
                }
            }
        });
    }
    // Kill once a fair number of answers are out, bounded in time.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (acknowledged.size() >= 40) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught, so the server gets no chance to flush or tidy up.
    EXPECT_EQ(server->Wait(SIGKILL), 128 + SIGKILL);
    // Set only after the kill, so that the clients are still asking when it lands.
    stop = true;
    for (auto& thread : clients) thread.join();
    // With no acknowledged question the checks below would pass without testing anything.
    ASSERT_FALSE(acknowledged.empty());

    // Starting again recovers the log; then every acknowledged question is there.
    server = std::make_unique<Child>(ServerArgs(db));
    ASSERT_GT(ListeningPort(*server), 0);
    EXPECT_EQ(server->Wait(SIGTERM), 0);

    Database store(db);
    std::string integrity = store.With([](Connection& c) {
        Statement check = c.Prepare("PRAGMA integrity_check");
        return check.Step() ? check.Text(0) : std::string();
    });
    EXPECT_EQ(integrity, "ok");
    std::map<std::string, ImageRow> kept = store.With([](Connection& c) {
        std::map<std::string, ImageRow> sessions;
        // Both joins are inner ones: a session appears only if its image row and its exchange were
        // stored as well, so a half-stored question counts as lost.
        Statement q = c.Prepare(
            "SELECT s.session_id, i.name, i.file_key FROM sessions s JOIN images i ON i.id = s.image_id "
            "JOIN session_exchanges e ON e.company_id = s.company_id AND e.session_id = s.session_id");
        while (q.Step()) sessions[q.Text(0)] = ImageRow{q.Text(1), q.Blob(2), ""};
        return sessions;
    });
    // The store may hold more than this set, since a question can be stored and its answer still
    // be cut off by the kill.
    for (const std::string& session : acknowledged) {
        ASSERT_TRUE(kept.count(session)) << session;
        EXPECT_EQ(store.ImageBytes(kept[session]), photo) << session;
    }
    // The images of questions cut off by the kill were swept at the start.
    std::set<std::string> named;
    for (const auto& [session, image] : kept) named.insert(image.name);
    std::set<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(db + "-images")) {
        if (file.path().filename().string()[0] != '.') files.insert(file.path().filename().string());
    }
    // Equality works in both directions: no file without a row, and no row without its file.
    EXPECT_EQ(files, named);
}

}  // namespace
}  // namespace tarvex::server
