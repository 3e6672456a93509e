// The service while what it depends on stalls: a PostgreSQL server that
// stops answering. Requests that need no store answer at once, those that
// need it are told to try again within the store's timeout, and everything
// works again once the server does.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PostgresCluster.h"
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

TEST(StallTest, AFrozenPostgresHoldsUpOnlyWhatNeedsItAndAllRecoversAfter) {
    std::string reason;
    PostgresCluster* cluster = SharedPostgres(reason);
    if (!cluster) GTEST_SKIP() << "needs PostgreSQL: " << reason;
    TestService service(ServiceSetup{.storeTimeoutSeconds = 1, .dbLocation = cluster->NewDatabase()});
    std::string key = service.AddCompany("Acme", true);
    ASSERT_EQ(service.Client()->Get("/api/check", AppHeaders(key))->status, 200);
    ASSERT_EQ(Ask(service, key, "before")->status, 200);

    Frozen frozen(*cluster);
    // More asks than the pool has connections: some wait for one.
    constexpr int Asks = 6;
    std::vector<int> statuses(Asks, 0);
    std::vector<std::string> reasons(Asks);
    std::vector<double> took(Asks, 0);
    std::vector<std::thread> asking;
    for (int i = 0; i < Asks; ++i) {
        asking.emplace_back([&, i] {
            auto started = Clock::now();
            auto answer = Ask(service, key, "while frozen");
            took[i] = SecondsSince(started);
            statuses[i] = answer ? answer->status : -1;
            if (answer) reasons[i] = BodyJson(answer)["reason"].get<std::string>();
        });
    }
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
    for (auto& thread : asking) thread.join();
    for (int i = 0; i < Asks; ++i) {
        EXPECT_EQ(statuses[i], 503);
        EXPECT_EQ(reasons[i], "storage_unavailable");
        // The wait for a connection, a connect and a statement, each within
        // the timeout of 1 s.
        EXPECT_LT(took[i], 5.0);
    }

    frozen.Thaw();
    auto again = Ask(service, key, "after");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(service.Client()->Get("/api/machines", AppHeaders(key))->status, 200);
}

}  // namespace
}  // namespace tarvex::server
