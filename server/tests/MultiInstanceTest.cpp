// Two instances of the service on one PostgreSQL database, as behind a load
// balancer: whichever instance answers, a session, a company and a machine
// are the same.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "PostgresCluster.h"
#include "RecordingEngine.h"
#include "Sweeper.h"
#include "TestService.h"
#include "store/Sessions.h"

namespace tarvex::server {
namespace {

// The tests here all ask under this one id, also for two companies, so a session has to be looked
// up by company and id together.
constexpr const char* Session = "00112233445566778899aabbccddeeff";

// An empty string means there is no cluster to use. The reason is dropped here, so SetUp asks for
// it again when it has to tell why it skips.
std::string SharedDatabase() {
    std::string reason;
    PostgresCluster* cluster = SharedPostgres(reason);
    return cluster ? cluster->NewDatabase() : "";
}

// Two services over one database, with an engine each: which engine recorded a question shows
// which instance answered it, and its earlier exchanges show what that instance read from the
// shared store.
class MultiInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        url = SharedDatabase();
        // The skip leaves SetUp before the services are made. The test body is then not run, so no
        // test meets the null pointers.
        if (url.empty()) {
            std::string reason;
            SharedPostgres(reason);
            GTEST_SKIP() << "two instances need PostgreSQL: " << reason;
        }
        first = std::make_unique<TestService>(ServiceSetup{.engine = &engineA, .dbLocation = url});
        second = std::make_unique<TestService>(ServiceSetup{.engine = &engineB, .dbLocation = url});
        // Both companies are added through the first instance. The second can know their keys only
        // through the database, which the tests rely on whenever they post to it.
        keyA = first->AddCompany("Company A", true);
        keyB = first->AddCompany("Company B", true);
    }

    httplib::Result Post(TestService& instance, const std::string& key, const std::string& path,
                         const httplib::Params& form) {
        return instance.Client()->Post(path.c_str(), AppHeaders(key), form);
    }
    // The session id is fixed, so asks with one key continue one session, whichever instance they
    // are sent to.
    httplib::Result Ask(TestService& instance, const std::string& key, const std::string& text) {
        return Post(instance, key, "/api/ask", {{"sessionId", Session}, {"machineId", "unknown"}, {"text", text}});
    }

    // The engines are declared before the services, which hold plain pointers to them. Members are
    // destroyed in reverse order, so the services go first and do not outlive what they point to.
    RecordingEngine engineA;
    RecordingEngine engineB;
    std::string url;
    std::unique_ptr<TestService> first;
    std::unique_ptr<TestService> second;
    std::string keyA;
    std::string keyB;
};

TEST_F(MultiInstanceTest, ASessionGoesOnWhicheverInstanceAnswers) {
    ASSERT_EQ(Ask(*first, keyA, "the motor hums but will not turn")->status, 200);
    ASSERT_EQ(Ask(*second, keyA, "and the fuse is fine")->status, 200);
    ASSERT_EQ(engineB.Questions().size(), 1u);
    auto earlier = engineB.Questions().back().earlier;
    ASSERT_EQ(earlier.size(), 1u) << "the second instance sees what the first was asked";
    EXPECT_EQ(earlier[0].question, "the motor hums but will not turn");

    // Ended on one instance, the session is gone for the other too.
    auto ended = BodyJson(Post(*second, keyA, "/api/end", {{"sessionId", Session}}));
    EXPECT_EQ(ended["ended"], true);
    // The same id now starts afresh. The empty list of earlier questions below would hold two
    // entries if the first instance had kept its own copy of the ended session.
    ASSERT_EQ(Ask(*first, keyA, "a new problem")->status, 200);
    EXPECT_TRUE(engineA.Questions().back().earlier.empty());
    EXPECT_EQ(BodyJson(Post(*first, keyA, "/api/end", {{"sessionId", Session}}))["ended"], true);
    // The call before has just ended the session on the other instance, so there is nothing left
    // to end here.
    EXPECT_EQ(BodyJson(Post(*second, keyA, "/api/end", {{"sessionId", Session}}))["ended"], false);
}

TEST_F(MultiInstanceTest, CompaniesStayApartAcrossInstances) {
    std::int64_t machineB = first->AddMachine("Company B", "Secret Press");
    ASSERT_EQ(Ask(*first, keyB, "the belt slips")->status, 200);
    ASSERT_EQ(Ask(*second, keyA, "the motor will not start")->status, 200);
    EXPECT_TRUE(engineB.Questions().back().earlier.empty()) << "the same session id of another company";

    auto listA = BodyJson(second->Client()->Get("/api/machines", AppHeaders(keyA)));
    EXPECT_TRUE(listA["machines"].empty());
    // Company A names company B's machine as the place to save to. The question is still answered,
    // but historySaved is false, and the count of 0 items below confirms that nothing reached the
    // machine.
    auto saved = BodyJson(Post(*second, keyA, "/api/ask",
                               {{"sessionId", Session},
                                {"machineId", "unknown"},
                                {"text", "noted"},
                                {"historyMachineId", std::to_string(machineB)}}));
    EXPECT_EQ(saved["historySaved"], false);
    auto listB = BodyJson(first->Client()->Get("/api/machines", AppHeaders(keyB)));
    ASSERT_EQ(listB["machines"].size(), 1u);
    EXPECT_EQ(listB["machines"][0]["items"], 0);
}

TEST_F(MultiInstanceTest, MachinesOfOneNameCreatedAtOnceAreOneMachine) {
    constexpr int Clients = 8;
    std::vector<std::thread> clients;
    std::vector<int> statuses(Clients);
    std::vector<std::int64_t> ids(Clients);
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([&, i] {
            // Even numbers go to the first instance and odd ones to the second, while 0, 3 and 6
            // use capitals. Both spellings therefore reach both instances, and names that differ
            // only in case must still give one machine.
            TestService& instance = i % 2 ? *second : *first;
            std::string name = i % 3 ? "Press 4" : "PRESS 4";
            auto result = Post(instance, keyA, "/api/machines", {{"name", name}});
            statuses[i] = result ? result->status : 0;
            auto body = BodyJson(result);
            // Each thread writes its own element, so no lock is needed. A reply without an id
            // leaves 0; eight such failures would agree with each other, and it is the status
            // counts that would reveal them.
            ids[i] = body.is_object() && body["id"].is_number() ? body["id"].get<std::int64_t>() : 0;
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1) << "created once";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), Clients - 1) << "found by all others";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[0]), Clients) << "one machine";
    EXPECT_EQ(BodyJson(second->Client()->Get("/api/machines", AppHeaders(keyA)))["machines"].size(), 1u);
}

TEST_F(MultiInstanceTest, OneInstanceSweepsAtATime) {
    ASSERT_EQ(Ask(*first, keyA, "an old question")->status, 200);
    // One second past the idle limit. The time is handed to Sweep as an argument, so the services'
    // clocks stay as they are.
    std::int64_t later = first->Clock().NowSeconds() + SessionIdleSeconds + 1;

    // While the first instance sweeps, the second leaves it to it.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::thread sweeping([&] {
        first->Db().RunAlone("sweep", [&] {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // Waiting gives the mutex back, so the main thread can set the flag, while this thread
            // stays inside RunAlone and keeps the sweep to itself.
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
    }
    // This has to return without waiting its turn: the first instance is let go only further down,
    // so a sweep that queued behind it would hang the test.
    SweepResult skipped = Sweep(second->Db(), later);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    sweeping.join();
    EXPECT_FALSE(skipped.ran);
    EXPECT_EQ(skipped.sessions, 0);

    // Both at once: the idle session is deleted once, by one of them.
    SweepResult a, b;
    std::thread other([&] { a = Sweep(first->Db(), later); });
    b = Sweep(second->Db(), later);
    other.join();
    // The loser either skips or runs afterwards and finds nothing. Both add 0, so the sum is 1
    // whichever order the threads take.
    EXPECT_EQ(a.sessions + b.sessions, 1);
    EXPECT_EQ(BodyJson(Post(*second, keyA, "/api/end", {{"sessionId", Session}}))["ended"], false);
}

TEST_F(MultiInstanceTest, ALostDatabaseServerIsUnavailableUntilItIsBack) {
    ASSERT_EQ(Ask(*first, keyA, "the motor will not start")->status, 200);
    std::string reason;
    PostgresCluster& cluster = *SharedPostgres(reason);
    cluster.Stop();
    auto refused = Ask(*second, keyA, "and now?");
    // The cluster is shared with other tests and is started again before anything is asserted. A
    // failed ASSERT leaves the test at once and would otherwise leave them without a server.
    cluster.Start();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(BodyJson(refused)["reason"], "storage_unavailable");

    for (TestService* instance : {first.get(), second.get()}) {
        auto answered = Ask(*instance, keyA, "back again");
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, 200) << "the instance connects again by itself";
    }
    // The second instance is asked last. It sees the first question and the first instance's "back
    // again", which makes 2; the question refused during the outage is not among them.
    EXPECT_EQ(engineB.Questions().back().earlier.size(), 2u) << "nothing of the session was lost";
}

// What a balancer asking every instance sees while the shared store is down.
TEST_F(MultiInstanceTest, HealthIs503WithTheReasonWhileTheDatabaseServerIsDown) {
    ASSERT_EQ(first->Client()->Get("/healthz")->status, 200);
    std::string reason;
    PostgresCluster& cluster = *SharedPostgres(reason);
    cluster.Stop();
    first->Clock().Advance(2);  // past the last probe's result
    auto down = first->Client()->Get("/healthz");
    cluster.Start();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(BodyJson(down)["reason"], "storage_unavailable");
    // Moves the clock past the failed probe too, or the answer from the outage could be given
    // again.
    first->Clock().Advance(2);
    EXPECT_EQ(first->Client()->Get("/healthz")->status, 200) << "healthy again once the server is back";
}

}  // namespace
}  // namespace tarvex::server
