// The front end against clients that try to hold what everyone shares: the
// body memory, the bytes in flight, the spool. Whatever they hold, another
// company's asks and every small request go on, and a wait the service
// cannot end in time is answered 503 with Retry-After.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "RawTls.h"
#include "RecordingEngine.h"
#include "SmallDisk.h"
#include "TestService.h"

namespace tarvex::server {
namespace {

constexpr const char* Session = "abcdefabcdefabcdefabcdefabcdef40";

std::string PhotoBody(std::size_t photoBytes) {
    return "--b0\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n" + std::string(Session) +
           "\r\n--b0\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           FakeJpeg("hostile", photoBytes) + "\r\n--b0--\r\n";
}

// An upload's head and as much of its body as sent; it stalls there.
std::unique_ptr<RawTls> Trickle(int port, const std::string& key, const std::string& body, std::size_t sent) {
    auto raw = std::make_unique<RawTls>(port);
    EXPECT_TRUE(raw->Connected());
    raw->Send("POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Key: " + key +
              "\r\nX-Device-Id: probe-commercial\r\nX-App-Version: 1.0.0\r\n"
              "Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, sent));
    return raw;
}

httplib::Result AskWithPhoto(const TestService& service, const std::string& key, std::size_t photoBytes,
                             const std::string& session = Session) {
    auto client = service.Client();
    client->set_read_timeout(4, 0);
    httplib::MultipartFormDataItems items = {{"sessionId", session, "", ""},
                                             {"text", "what is this", "", ""},
                                             {"photo", FakeJpeg("legit", photoBytes), "p.jpg", "image/jpeg"}};
    return client->Post("/api/ask", AppHeaders(key), items);
}

httplib::Result End(const TestService& service, const std::string& key, const std::string& session = Session) {
    auto client = service.Client();
    client->set_read_timeout(4, 0);
    return client->Post("/api/end", AppHeaders(key), "sessionId=" + session, "application/x-www-form-urlencoded");
}

// Uploads that arrive just fast enough not to be cut once held all the body
// memory before their bytes came, and every company's requests waited for
// them; now their bytes wait on disk and take memory only once whole, but
// for photos the budget grants at once, which hold half of it at most.
TEST(HostileTest, TricklingUploadsHoldNeitherTheBodyMemoryNorOthersRequests) {
    for (std::size_t trickled : {200 * 1024, 100 * 1024}) {
        SCOPED_TRACE(trickled > 128 * 1024 ? "on disk" : "in memory while half of it is free");
        TestService service(ServiceSetup{.maxBodyBytes = 256 * 1024, .bodyMemoryBytes = 256 * 1024});
        std::string attacker = service.AddCompany("Mallory", true);
        std::string other = service.AddCompany("Acme", true);
        std::vector<std::unique_ptr<RawTls>> trickling;
        std::string body = PhotoBody(trickled);
        for (int i = 0; i < 6; ++i) trickling.push_back(Trickle(service.Port(), attacker, body, 1000));

        auto ask = AskWithPhoto(service, other, 100 * 1024);
        ASSERT_TRUE(ask) << "the other company's upload waited behind the trickling ones";
        EXPECT_EQ(ask->status, 200);
        for (const std::string& key : {other, attacker}) {
            auto end = End(service, key);
            ASSERT_TRUE(end) << "a small body waited behind the uploads";
            EXPECT_EQ(end->status, 200);
        }
    }
}

TEST(HostileTest, AWaitForBodyMemoryEndsWith503AndRetryAfter) {
    RecordingEngine engine;
    // Room for one of these uploads at a time.
    TestService service(ServiceSetup{
        .maxBodyBytes = 100 * 1024, .bodyMemoryBytes = 100 * 1024, .engine = &engine, .tune = [](ServerOptions& o) {
            o.bodyWaitSeconds = 0.3;
        }});
    std::string key = service.AddCompany("Acme", true);
    engine.Hold();
    int firstStatus = 0;
    std::thread first([&] {
        auto answer = AskWithPhoto(service, key, 70 * 1024);
        firstStatus = answer ? answer->status : -1;
    });
    ASSERT_TRUE(engine.WaitForQuestions(1));
    auto second = AskWithPhoto(service, key, 70 * 1024);
    auto end = End(service, key);
    engine.Release();
    EXPECT_TRUE(second) << "the wait for body memory had no end";
    if (second) {
        EXPECT_EQ(second->status, 503);
        EXPECT_EQ(second->get_header_value("Retry-After"), "5");
        EXPECT_EQ(BodyJson(second).value("reason", ""), "busy");
    }
    EXPECT_TRUE(end && end->status == 200) << "a small body waited behind an upload";
    first.join();
    EXPECT_EQ(firstStatus, 200);
}

// One upload trickles and holds its bytes; a second from the same sender
// passes the cap and is refused, while a sender the cap does not cover is
// served.
TEST(HostileTest, BytesInFlightAreCappedPerAddressPerCompanyAndOnDisk) {
    constexpr std::size_t Cap = 150 * 1024;
    constexpr std::size_t Plenty = std::size_t{1} << 30;
    const struct {
        const char* name;
        std::size_t perAddress, perCompany, spool;
        int otherCompany;  // the status of another company's upload from the same address
    } cases[] = {
        {"per address", Cap, Plenty, Plenty, 503},
        {"per company", Plenty, Cap, Plenty, 200},
        {"spool in all", Plenty, Plenty, Cap, 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bodies over half the body memory wait on disk.
        TestService service(ServiceSetup{.maxBodyBytes = Cap, .bodyMemoryBytes = Cap, .tune = [&](ServerOptions& o) {
                                             o.addressInFlightBytes = c.perAddress;
                                             o.companyInFlightBytes = c.perCompany;
                                             o.spoolBytes = c.spool;
                                         }});
        std::string attacker = service.AddCompany("Mallory", true);
        std::string other = service.AddCompany("Acme", true);
        std::string body = PhotoBody(100 * 1024);
        auto held = Trickle(service.Port(), attacker, body, 90 * 1024);
        // The held bytes are counted once they are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto second = Trickle(service.Port(), attacker, body, body.size());
        RawTls::Reply refused = second->Read();
        EXPECT_EQ(refused.status, 503);
        EXPECT_NE(refused.head.find("Retry-After: 5"), std::string::npos) << refused.head;
        auto ask = AskWithPhoto(service, other, 100 * 1024);
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->status, c.otherCompany);
    }
}

// Sessions keep their last photos a day outside the history quota: they
// count against a cap of their own per company.
TEST(HostileTest, SessionsHoldOnlySoManyPhotosPerCompany) {
    TestService service(ServiceSetup{.tune = [](ServerOptions& o) { o.unsavedImageBytes = 150 * 1024; }});
    std::string key = service.AddCompany("Acme", false);
    std::string other = service.AddCompany("Globex", false);
    const std::string first(32, 'a'), second(32, 'b');
    auto kept = AskWithPhoto(service, key, 100 * 1024, first);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);
    auto refused = AskWithPhoto(service, key, 100 * 1024, second);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 507);
    EXPECT_EQ(BodyJson(refused).value("reason", ""), "no_room");
    auto elsewhere = AskWithPhoto(service, other, 100 * 1024, second);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 200) << "another company's share was taken";
    ASSERT_TRUE(End(service, key, first));
    auto again = AskWithPhoto(service, key, 100 * 1024, second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// Below the free-space floor new photos are refused with 503, the operator
// hears of it in the log and from /healthz, and questions without a photo go on.
TEST(HostileTest, BelowTheFreeSpaceFloorNewPhotosGet503) {
    TestService service(ServiceSetup{.tune = [](ServerOptions& o) { o.minFreeDiskBytes = std::uint64_t{1} << 62; }});
    std::string key = service.AddCompany("Acme", false);
    auto photo = AskWithPhoto(service, key, 1000);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->status, 503);
    EXPECT_FALSE(photo->get_header_value("Retry-After").empty());
    EXPECT_EQ(BodyJson(photo).value("reason", ""), "storage_unavailable");
    auto text = service.Client()->Post("/api/ask", AppHeaders(key), "sessionId=" + std::string(Session) + "&text=hello",
                                       "application/x-www-form-urlencoded");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200);
    auto health = service.Client()->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_NE(BodyJson(health).value("message", "").find("below --min-free-disk"), std::string::npos);
    service.Stop();
    EXPECT_NE(service.Log().find("new photos refused"), std::string::npos) << service.Log();
}

// An upload whose temporary folder is full is told to try again later, and
// the operator hears why: it was answered 500 with nothing in the log.
TEST(HostileTest, AFullTemporaryFolderAnswersUploads503) {
    SmallDisk disk(1024 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "needs the right to mount a small file system";
    disk.Fill();
    TestService service;
    std::string key = service.AddCompany("Acme", false);
    // Only the uploads' spool goes there; the store stays where it is.
    std::string before = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", disk.Path().c_str(), 1);
    // Larger than a photo, so it goes to the temporary folder.
    auto upload = AskWithPhoto(service, key, 3 * 1024 * 1024);
    service.Stop();
    if (before.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", before.c_str(), 1);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 503);
    EXPECT_FALSE(upload->get_header_value("Retry-After").empty());
    EXPECT_NE(service.Log().find("could not be kept in the temporary folder"), std::string::npos) << service.Log();
}

}  // namespace
}  // namespace tarvex::server
