// The service while what it depends on stalls: a PostgreSQL server that
// stops answering, and clients that send their uploads a byte at a time.
// Requests that need neither answer at once, those that need the store are
// told to try again within its timeout, too slow an upload is cut, and
// everything works again once the store does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PostgresCluster.h"
#include "RawTls.h"
#include "TestService.h"

namespace tarvex::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Session = "00112233445566778899aabbccddee25";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

httplib::Result Ask(TestService& service, const std::string& key, const std::string& text) {
    return service.Client()->Post("/api/ask", AppHeaders(key), httplib::Params{{"sessionId", Session}, {"text", text}});
}

// Thaws the cluster whatever the test's outcome, for the tests after it.
struct Frozen {
    explicit Frozen(PostgresCluster& cluster) : cluster(cluster) { cluster.Freeze(); }
    ~Frozen() { Thaw(); }
    void Thaw() {
        if (frozen) cluster.Thaw();
        frozen = false;
    }
    PostgresCluster& cluster;
    bool frozen = true;
};

// More asks at once than the pool has connections, so some wait for one;
// each one's status, reason and time once joined.
struct AsksAtOnce {
    static constexpr int Count = 6;
    AsksAtOnce(TestService& service, const std::string& key) {
        for (int i = 0; i < Count; ++i) {
            asking.emplace_back([&, i] {
                auto started = Clock::now();
                auto answer = Ask(service, key, "while frozen");
                took[i] = SecondsSince(started);
                statuses[i] = answer ? answer->status : -1;
                if (answer) reasons[i] = BodyJson(answer)["reason"].get<std::string>();
            });
        }
    }
    void Join() {
        for (auto& thread : asking) thread.join();
    }
    std::vector<int> statuses = std::vector<int>(Count, 0);
    std::vector<std::string> reasons = std::vector<std::string>(Count);
    std::vector<double> took = std::vector<double>(Count, 0);
    std::vector<std::thread> asking;
};

TEST(StallTest, AFrozenPostgresHoldsUpOnlyWhatNeedsItAndAllRecoversAfter) {
    std::string reason;
    PostgresCluster* cluster = SharedPostgres(reason);
    if (!cluster) GTEST_SKIP() << "needs PostgreSQL: " << reason;
    TestService service(ServiceSetup{.storeTimeoutSeconds = 1, .dbLocation = cluster->NewDatabase()});
    std::string key = service.AddCompany("Acme", true);
    ASSERT_EQ(service.Client()->Get("/api/check", AppHeaders(key))->status, 200);
    ASSERT_EQ(Ask(service, key, "before")->status, 200);

    Frozen frozen(*cluster);
    AsksAtOnce asks(service, key);
    auto client = service.Client();
    for (int i = 0; i < 5; ++i) {
        auto started = Clock::now();
        auto check = client->Get("/api/check", AppHeaders(key));
        auto unknown = client->Get("/api/nothing", AppHeaders(key));
        ASSERT_TRUE(check && unknown);
        EXPECT_EQ(check->status, 200);
        EXPECT_EQ(unknown->status, 404);
        // Generous for sanitizer builds; waiting for the store would take
        // as long as the freeze.
        EXPECT_LT(SecondsSince(started), 0.5);
    }
    asks.Join();
    for (int i = 0; i < AsksAtOnce::Count; ++i) {
        EXPECT_EQ(asks.statuses[i], 503);
        EXPECT_EQ(asks.reasons[i], "storage_unavailable");
        // The wait for a connection, a connect and a statement, each within
        // the timeout of 1 s.
        EXPECT_LT(asks.took[i], 5.0);
    }

    frozen.Thaw();
    auto again = Ask(service, key, "after");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(service.Client()->Get("/api/machines", AppHeaders(key))->status, 200);
}

// Every pooled connection lost (a restart) and the server then frozen: the
// wait for a connection and the reconnection share one store timeout, as
// a blocking reconnect after the wait took twice that.
TEST(StallTest, AReconnectionToAFrozenPostgresEndsWithinTheStoreTimeout) {
    std::string reason;
    PostgresCluster* cluster = SharedPostgres(reason);
    if (!cluster) GTEST_SKIP() << "needs PostgreSQL: " << reason;
    TestService service(ServiceSetup{.storeTimeoutSeconds = 1, .dbLocation = cluster->NewDatabase()});
    std::string key = service.AddCompany("Acme", true);
    ASSERT_EQ(Ask(service, key, "before")->status, 200);
    cluster->Stop();
    cluster->Start();
    Frozen frozen(*cluster);
    AsksAtOnce asks(service, key);
    asks.Join();
    for (int i = 0; i < AsksAtOnce::Count; ++i) {
        EXPECT_EQ(asks.statuses[i], 503);
        // The key is cached: the ask's one use of the store, 1 s, and slack
        // for sanitizer builds; libpq's own reconnect alone takes 2 s.
        EXPECT_LT(asks.took[i], 1.8);
    }
    frozen.Thaw();
    auto again = Ask(service, key, "after");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
}

// A client with a valid key that declares the largest body and sends it a
// byte at a time.
std::unique_ptr<RawTls> StartTrickle(TestService& service, const std::string& key) {
    auto raw = std::make_unique<RawTls>(service.Port());
    std::string head = "POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Key: " + key +
                       "\r\nX-App-Version: 1.0.0\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                       "Content-Length: " +
                       std::to_string(12 * 1024 * 1024) + "\r\n\r\n--b\r\n";
    EXPECT_TRUE(raw->Connected() && raw->Send(head));
    return raw;
}

TEST(StallTest, TricklingUploadsHoldUpNoOtherRequest) {
    TestService service;
    std::string key = service.AddCompany("Acme", true);
    // Together they declare more than the memory bodies may hold.
    std::vector<std::unique_ptr<RawTls>> trickles;
    for (int i = 0; i < 3; ++i) trickles.push_back(StartTrickle(service, key));
    std::atomic<bool> stop{false};
    std::thread trickling([&] {
        while (!stop) {
            for (auto& raw : trickles) raw->Send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto client = service.Client();
    httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""},
                                             {"text", "what does this light mean?", "", ""},
                                             {"photo", FakeJpeg("normal", 330 * 1024), "photo.jpg", "image/jpeg"}};
    auto started = Clock::now();
    auto ask = client->Post("/api/ask", AppHeaders(key), items);
    double askTook = SecondsSince(started);
    started = Clock::now();
    auto end = client->Post("/api/end", AppHeaders(key), httplib::Params{{"sessionId", Session}});
    double endTook = SecondsSince(started);
    stop = true;
    trickling.join();
    ASSERT_TRUE(ask && end);
    EXPECT_EQ(ask->status, 200) << ask->body;
    EXPECT_EQ(end->status, 200) << end->body;
    // Generous for sanitizer builds; queued behind the trickles, they would
    // wait until those are cut.
    EXPECT_LT(askTook, 1.0);
    EXPECT_LT(endTook, 1.0);
}

TEST(StallTest, AnUploadBelowTheMinimumPaceIsCutWith408) {
    TestService service(ServiceSetup{.uploadWindowSeconds = 1});
    std::string key = service.AddCompany("Acme", true);
    for (std::size_t declared : {std::size_t{100 * 1024}, std::size_t{12 * 1024 * 1024}}) {
        SCOPED_TRACE(declared > 2 * 1024 * 1024 ? "a body that goes to a file" : "a body held in memory");
        RawTls raw(service.Port());
        ASSERT_TRUE(raw.Connected());
        raw.Send("POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Key: " + key +
                 "\r\nX-App-Version: 1.0.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: " +
                 std::to_string(declared) + "\r\n\r\nsessionId=");
        auto started = Clock::now();
        RawTls::Reply reply = raw.Read(5000);
        EXPECT_EQ(reply.status, 408) << reply.head;
        EXPECT_NE(reply.body.find("too_slow"), std::string::npos) << reply.body;
        // The first window, and the next check of the pace.
        EXPECT_LT(SecondsSince(started), 4.0);
    }
    EXPECT_EQ(service.Client()->Get("/api/check", AppHeaders(key))->status, 200);
}

}  // namespace
}  // namespace tarvex::server
