// Who may use the service: app keys, the app-version gate, and the wall
// between companies.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestService.h"
#include "WrongKeys.h"

namespace tarvex::server {
namespace {

// The same id is used under both companies' keys in the wall tests, so that only the key can tell
// the two sessions apart.
constexpr const char* SessionA = "0123456789abcdef0123456789abcdef";

struct Endpoint {
    const char* method;
    const char* path;
};

// The refusal test and the version test loop over this table, so an endpoint is held to both rules
// only once it is listed here.
constexpr Endpoint Endpoints[] = {
    {"GET", "/api/check"},     {"POST", "/api/ask"},       {"GET", "/api/machines"},
    {"POST", "/api/machines"}, {"POST", "/api/agreement"}, {"POST", "/api/end"},
};

// One form goes to whichever POST endpoint is named, whether or not its fields fit. That is enough
// because the callers expect a refusal, 401 or 426, and never look at a normal answer.
httplib::Result Call(httplib::SSLClient& client, const Endpoint& endpoint, const httplib::Headers& headers) {
    // Wrapped in std::string because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string(endpoint.method) == "GET") return client.Get(endpoint.path, headers);
    httplib::Params form = {{"sessionId", SessionA}, {"text", "motor hums"}, {"name", "Press"}, {"version", "v1"}};
    return client.Post(endpoint.path, headers, form);
}

// Another process (the admin command, another instance) changes a company
// or takes its key away: keys the service confirmed are looked up again
// every few seconds, so the change shows within that.
TEST(AccessTest, AChangedCompanyAndARemovedKeyTakeEffectWithinSeconds) {
    TestService service;
    std::string kept = service.AddCompany("Acme", true);
    std::string removed = service.AddCompany("Bolt", true);
    auto client = service.Client();
    // Both keys are used once before the change so that the service has already confirmed them.
    // Otherwise the later requests would be first lookups and would show nothing about a confirmed
    // key being looked up again.
    ASSERT_EQ(client->Get("/api/check", AppHeaders(kept))->status, 200);
    ASSERT_EQ(client->Get("/api/check", AppHeaders(removed))->status, 200);
    // Written straight to the database, past the service, as another process would do it. Nothing
    // tells the running service about the change.
    service.Db().With([](Connection& c) {
        c.Exec("UPDATE companies SET warning = 'Trial ends' WHERE name = 'Acme'");
        // Bolt's row stays, but its hash becomes 32 bytes of 'x', so the key handed out earlier no
        // longer leads to it.
        Statement rekey = c.Prepare("UPDATE companies SET key_hash = ?1 WHERE name = 'Bolt'");
        rekey.BindBlob(1, std::string(32, 'x')).Run();
    });
    // Real time, as the service's own cache counts it; bounded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::string warning;
    int status = 200;
    // The two changes may show in different rounds, so both are polled until both are seen or
    // eight seconds have passed. The starting values, an empty warning and 200, make the loop run
    // at first; after a timeout the expectations below fail with the last values read.
    while (std::chrono::steady_clock::now() < deadline && (warning.empty() || status != 401)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        warning = BodyJson(client->Get("/api/check", AppHeaders(kept)))["warning"].get<std::string>();
        status = client->Get("/api/check", AppHeaders(removed))->status;
    }
    EXPECT_EQ(warning, "Trial ends");
    EXPECT_EQ(status, 401);
}

TEST(AccessTest, EveryEndpointRefusesAKeyItDoesNotKnow) {
    TestService service;
    std::string key = service.AddCompany("Acme", true);
    std::string upper = key;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first case still sends a version, so the absent key is the only thing wrong with it. The
    // others vary one key: another value, another letter case, 63 characters instead of 64, and
    // the header sent twice.
    const struct {
        const char* name;
        httplib::Headers headers;
    } cases[] = {
        {"no key", {{"X-App-Version", "1.0.0"}}},
        {"unknown key", AppHeaders(std::string(64, 'a'))},
        {"key in upper case", AppHeaders(upper)},
        {"key cut short", AppHeaders(key.substr(0, 63))},
        {"key twice",
         [&] {
             auto h = AppHeaders(key);
             // Headers is a multimap, so emplace adds a second X-App-Key instead of replacing the
             // first. Both values are the right key, and the request is still expected to be
             // refused.
             h.emplace("X-App-Key", key);
             return h;
         }()},
    };
    auto client = service.Client();
    for (const Endpoint& endpoint : Endpoints) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(endpoint.method) + " " + endpoint.path + ": " + c.name);
            auto result = Call(*client, endpoint, c.headers);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 401);
            EXPECT_EQ(BodyJson(result)["reason"], "wrong_key");
            // Besides the reason code, a refusal carries a reply text, and it must not be empty.
            EXPECT_FALSE(BodyJson(result)["reply"].get<std::string>().empty());
        }
    }
}

TEST(AccessTest, ARefusedUploadLeavesTheConnectionFitForTheNextRequest) {
    TestService service;
    std::string key = service.AddCompany("Acme", true);
    auto client = service.Client();
    // With keep-alive the next request can follow on the same connection, where unread bytes of
    // the refused upload would be taken for the start of that request.
    client->set_keep_alive(true);
    httplib::MultipartFormDataItems items = {{"sessionId", SessionA, "", ""},
                                             {"photo", FakeJpeg("x", 60000), "photo.jpg", "image/jpeg"}};
    // Repeated so that a refusal is also tried after a request that was served, not only as the
    // first thing on a new connection.
    for (int round = 0; round < 3; ++round) {
        auto refused = client->Post("/api/ask", AppHeaders(std::string(64, 'c')), items);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        auto next = client->Get("/api/check", AppHeaders(key));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
}

TEST(AccessTest, VersionsBelowTheMinimumGetUpdateRequired) {
    TestService service(ServiceSetup{.minAppVersion = AppVersion{1, 4, 0}});
    std::string key = service.AddCompany("Acme", true);
    const struct {
        const char* version;
        int status;
    } cases[] = {
        {"1.4.0", 200},  {"1.4.1", 200}, {"1.10.0", 200}, {"2", 200},   {"1.4", 200},   {"1.3.9", 426},
        {"1.3.99", 426}, {"0.9.9", 426}, {"", 426},       {"abc", 426}, {"1.4.x", 426}, {"1.4.0.1", 426},
    };
    auto client = service.Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("version \"") + c.version + "\"");
        auto result = client->Get("/api/check", AppHeaders(key, c.version));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        if (c.status == 426) {
            EXPECT_EQ(BodyJson(result)["reason"], "update_required");
        }
    }
    // The key is a good one here, so the 426 can come only from version 1.0.0 being below 1.4.0.
    for (const Endpoint& endpoint : Endpoints) {
        SCOPED_TRACE(endpoint.path);
        auto result = Call(*client, endpoint, AppHeaders(key, "1.0.0"));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 426);
    }
}

TEST(AccessTest, AnUnknownKeyIsRefusedBeforeTheVersionIsLookedAt) {
    TestService service(ServiceSetup{.minAppVersion = AppVersion{2, 0, 0}});
    // Both the key and the version are wrong: 1.0.0 is below 2.0.0. An answer of 426 would mean
    // the version was judged first, telling a caller without a key about the gate.
    auto result = service.Client()->Get("/api/check", AppHeaders(std::string(64, 'b'), "1.0.0"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
}

TEST(AccessTest, CheckDescribesTheKeysCompany) {
    TestService service;
    std::string acme = service.AddCompany("Acme", true, "Trial ends soon", "2026-11-25");
    std::string other = service.AddCompany("Other Works", false);
    auto client = service.Client();

    auto first = BodyJson(client->Get("/api/check", AppHeaders(acme)));
    // The whole object is compared, so a field added to this answer fails the test until it is
    // listed here.
    EXPECT_EQ(
        first,
        (nlohmann::json{
            {"company", "Acme"}, {"warning", "Trial ends soon"}, {"history", true}, {"termsVersion", "2026-11-25"}}));
    auto second = BodyJson(client->Get("/api/check", AppHeaders(other)));
    EXPECT_EQ(second["company"], "Other Works");
    EXPECT_EQ(second["history"], false);
    EXPECT_FALSE(second.contains("termsVersion")) << "a company without a terms version names none";
}

// The members are initialised in the order they are declared, and that order matters: the service
// first, then the companies, then the machine that needs Company B to exist. GoogleTest builds a
// new fixture for each test, so no sessions or machines carry over.
class CompanyWallTest : public ::testing::Test {
protected:
    TestService service;
    std::string keyA = service.AddCompany("Company A", true);
    std::string keyB = service.AddCompany("Company B", true);
    std::int64_t machineB = service.AddMachine("Company B", "Secret Press");
    std::unique_ptr<httplib::SSLClient> client = service.Client();

    nlohmann::json Ask(const std::string& key, const std::string& session, const std::string& text,
                       std::int64_t historyMachine = 0) {
        httplib::Params form = {{"sessionId", session}, {"machineId", "unknown"}, {"text", text}};
        // Zero, the default, leaves the field out of the form altogether, so such a question names
        // no machine to save to.
        if (historyMachine > 0) form.emplace("historyMachineId", std::to_string(historyMachine));
        auto result = client->Post("/api/ask", AppHeaders(key), form);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(result && result->status == 200);
        return BodyJson(result);
    }
    nlohmann::json MachinesOf(const std::string& key) {
        return BodyJson(client->Get("/api/machines", AppHeaders(key)));
    }
};

TEST_F(CompanyWallTest, AListShowsOnlyTheCompanysOwnMachines) {
    std::int64_t machineA = service.AddMachine("Company A", "Mixer");
    auto list = MachinesOf(keyA)["machines"];
    // Fatal, since the next lines index the list. One entry means that Secret Press, which the
    // fixture gave to Company B, is not in it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], machineA);
    EXPECT_EQ(list[0]["name"], "Mixer");
}

TEST_F(CompanyWallTest, CreatingAnotherCompanysMachineNameMakesANewMachine) {
    // The name differs from Company B's machine only in letter case, which would match within one
    // company. A new id and created=true show that the search for an existing name stays inside
    // the caller's company.
    auto created = BodyJson(client->Post("/api/machines", AppHeaders(keyA), httplib::Params{{"name", "secret press"}}));
    EXPECT_EQ(created["created"], true);
    EXPECT_NE(created["id"], machineB);
    EXPECT_EQ(MachinesOf(keyB)["machines"].size(), 1u);
}

TEST_F(CompanyWallTest, NothingIsSavedToAnotherCompanysMachine) {
    auto answer = Ask(keyA, SessionA, "motor won't start", machineB);
    // The question itself is still answered with 200, which Ask checks; only the saving is turned
    // down.
    EXPECT_EQ(answer["historySaved"], false);
    auto machine = MachinesOf(keyB)["machines"][0];
    EXPECT_EQ(machine["items"], 0);
    EXPECT_EQ(machine["lastUsedUtc"], "");
}

TEST_F(CompanyWallTest, TheSameSessionIdOfTwoCompaniesNamesTwoSessions) {
    // B speaks first, so if sessions were found by id alone, A's question would join B's
    // conversation and A's end request would close it.
    Ask(keyB, SessionA, "the conveyor belt is slipping");
    Ask(keyA, SessionA, "motor won't start");
    auto ended = BodyJson(client->Post("/api/end", AppHeaders(keyA), httplib::Params{{"sessionId", SessionA}}));
    EXPECT_EQ(ended["ended"], true);

    // B's session keeps its context: its follow-up continues on the conveyor.
    auto followUp = Ask(keyB, SessionA, "what next?");
    EXPECT_NE(followUp["reply"].get<std::string>().find("Following up on Conveyor"), std::string::npos)
        << followUp["reply"];
}

// A guesser is answered 429 without a store lookup once its address has
// presented too many unknown keys; a key the service knows goes on.
TEST(AccessTest, UnknownKeysFromOneAddressAreHeldBackPastTheLimit) {
    // The metrics page is switched on because the last checks read the limit and the count of
    // held-back requests from it.
    TestService service(ServiceSetup{.metrics = true});
    std::string key = service.AddCompany("Acme", true);
    auto client = service.Client();
    // The good key is used before the guessing starts, so the service already knows it when the
    // limit is reached.
    ASSERT_EQ(client->Get("/api/check", AppHeaders(key))->status, 200);
    for (int i = 0; i < WrongKeys::Limit; ++i) {
        // The last letter cycles from 'a' to 'f', so guess 7 (i = 6) sends the same key as guess
        // 1. A repeated wrong key is expected to count toward the limit like a new one.
        auto guess = client->Get("/api/check", AppHeaders(std::string(63, 'a') + static_cast<char>('a' + i % 6)));
        ASSERT_TRUE(guess);
        ASSERT_EQ(guess->status, 401) << i;
    }
    // The first request past the limit, with a key that was not among the guesses.
    auto held = client->Get("/api/check", AppHeaders(std::string(64, 'e')));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    EXPECT_EQ(held->get_header_value("Retry-After"), "60");
    // Same address as the guesses, yet still served: the hold applies to unknown keys, not to the
    // address as a whole.
    EXPECT_EQ(client->Get("/api/check", AppHeaders(key))->status, 200);
    httplib::Client scraper("127.0.0.1", service.MetricsPort());
    auto page = scraper.Get("/metrics");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("tarvex_wrong_key_limit " + std::to_string(WrongKeys::Limit)), std::string::npos);
    EXPECT_NE(page->body.find("tarvex_wrong_keys_refused_total 1"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::server
