// The HTTP front end against clients that break the rules or stall on
// purpose: every such request is refused or answered correctly, and none
// holds up anyone else.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "RawTls.h"
#include "RecordingEngine.h"
#include "TestService.h"
#include "engines/OfflineEngine.h"

namespace tarvex::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Session = "abcdefabcdefabcdefabcdefabcdef02";
constexpr std::size_t BodyLimit = 64 * 1024;

// Gives header lines only; the caller adds the blank line that ends the head, so more fields can
// follow.
std::string Header(const std::string& key) {
    return "X-App-Key: " + key + "\r\nX-Device-Id: probe-commercial\r\nX-App-Version: 1.0.0\r\n";
}

// The extra lines go in before the blank line, so each must bring its own CRLF.
std::string Check(const std::string& key, const std::string& extra = "") {
    return "GET /api/check HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Header(key) + extra + "\r\n";
}

// The text is put in without any escaping, so it must not contain characters that mean something
// in a form, such as & or %.
std::string AskForm(const std::string& text) { return "sessionId=" + std::string(Session) + "&text=" + text; }

// The framing lines are passed apart from the body and are not checked against it, which lets a
// probe announce a length or coding that contradicts what it sends.
std::string Post(const std::string& key, const std::string& framing, const std::string& body,
                 const std::string& type = "application/x-www-form-urlencoded") {
    return "POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Header(key) + "Content-Type: " + type + "\r\n" + framing +
           "\r\n" + body;
}

std::string Length(std::size_t bytes) { return "Content-Length: " + std::to_string(bytes) + "\r\n"; }

class FrontTest : public ::testing::Test {
protected:
    // All the tests' clients come from one address.
    TestService service{
        ServiceSetup{.maxBodyBytes = BodyLimit, .tune = [](ServerOptions& o) { o.addressHeadConnections = 1000; }}};
    std::string key = service.AddCompany("Acme", true);

    // A failed connection is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value.
    std::unique_ptr<RawTls> Connect() {
        auto raw = std::make_unique<RawTls>(service.Port());
        EXPECT_TRUE(raw->Connected());
        return raw;
    }
    // Counts the stored exchanges, so a test can tell that a refused request left nothing behind.
    // It gives -1 if the query yields no row, which equals no real count.
    std::int64_t Questions() {
        return service.Db().With([](Connection& c) {
            Statement q = c.Prepare("SELECT COUNT(*) FROM session_exchanges");
            return q.Step() ? q.Int(0) : -1;
        });
    }
};

struct Probe {
    const char* name;
    std::string bytes;
    int status;  // the one answer, after which the connection is closed
};

TEST_F(FrontTest, MalformedOrAmbiguousRequestsAreRefusedAndTheConnectionClosed) {
    std::string body = AskForm("motor");
    // A valid chunked body in itself, so the probes that use it are refused for their header
    // fields and not for the chunks.
    std::string chunked = "5\r\nsessi\r\n0\r\n\r\n";
    std::string manyFields;
    // 101 filler fields pass the limit of 100 on their own, while the head stays far below 16 KB,
    // so only the count can be the reason.
    for (int i = 0; i < 101; ++i) manyFields += "X-Filler-" + std::to_string(i) + ": 1\r\n";
    // Framing is judged before the key: a gzip body gets 400 even with a wrong key, which would
    // otherwise give 401. The body over the limit is announced but not sent, so its refusal has to
    // come from the head alone.
    const Probe probes[] = {
        {"head over 16 KB", Check(key, "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n"), 431},
        {"more than 100 header fields", Check(key, manyFields), 431},
        {"bare LF ending a header line", "GET /api/check HTTP/1.1\r\nHost: x\n" + Header(key) + "\r\n", 400},
        {"bare CR inside a header value", Check(key, "X-Note: a\rb\r\n"), 400},
        {"two different lengths", Post(key, Length(body.size()) + Length(body.size() + 1), body), 400},
        {"the same length twice", Post(key, Length(body.size()) + Length(body.size()), body), 400},
        {"length and chunked", Post(key, Length(chunked.size()) + "Transfer-Encoding: chunked\r\n", chunked), 400},
        {"a coding other than chunked", Post(key, "Transfer-Encoding: gzip, chunked\r\n", chunked), 400},
        {"a gzip body", Post(key, Length(body.size()) + "Content-Encoding: gzip\r\n", body), 400},
        {"a gzip body with a wrong key",
         Post(std::string(64, 'e'), Length(body.size()) + "Content-Encoding: gzip\r\n", body), 400},
        {"a body over the limit by its length", Post(key, Length(BodyLimit + 1), ""), 413},
        {"not HTTP at all", "HELLO\r\n\r\n", 400},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        // Each probe needs a fresh connection, because the refusal of the one before has closed
        // its own.
        auto raw = Connect();
        raw->Send(probe.bytes);
        RawTls::Reply reply = raw->Read();
        EXPECT_EQ(reply.status, probe.status) << reply.head;
        // Even input that is not HTTP gets a body with a reason, not a bare status.
        EXPECT_NE(reply.body.find("\"reason\""), std::string::npos) << reply.body;
        EXPECT_TRUE(raw->Closed());
    }
    EXPECT_EQ(Questions(), 0) << "none of them was answered as a question";
}

TEST_F(FrontTest, ABodyIsNeverReadAsTheNextRequest) {
    // Each sends a request whose body holds a second request; only the
    // first may be answered.
    std::string smuggled = "GET /api/check HTTP/1.1\r\n" + Header(key) + "\r\n";
    std::string overLimit;
    // Each chunk holds hex 8000, that is 32768 bytes. Two of them make exactly the limit of 65536
    // and the third goes over it. No final chunk of size 0 follows, so the second request stands
    // where the next chunk size would be.
    for (int i = 0; i < 3; ++i) overLimit += "8000\r\n" + std::string(0x8000, 'a') + "\r\n";
    // The inner request is complete and carries the valid key, so a service that took it for a
    // request of its own would answer it. The outer ones end in a success, an unknown path, a
    // refused key and an exceeded limit, since the body can be left unread on each of these ways
    // out.
    const Probe probes[] = {
        {"a GET with a body", Check(key, Length(smuggled.size())) + smuggled, 200},
        {"a GET to an unknown path with a body",
         "GET /api/nothing HTTP/1.1\r\n" + Length(smuggled.size()) + "\r\n" + smuggled, 404},
        {"a refused key with a body", Post(std::string(64, 'f'), Length(smuggled.size()), smuggled), 401},
        {"a chunked body over the limit", Post(key, "Transfer-Encoding: chunked\r\n", overLimit) + smuggled, 413},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        auto raw = Connect();
        raw->Send(probe.bytes);
        RawTls::Reply reply = raw->Read();
        EXPECT_EQ(reply.status, probe.status) << reply.head << reply.body;
        // The service must announce the close as well, so that a well-behaved client does not send
        // its next request on this connection.
        EXPECT_NE(reply.head.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(raw->Closed()) << "no second answer";
    }
}

TEST_F(FrontTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    std::string form = AskForm("the motor hums");
    std::string requests = Check(key) + Post(key, Length(form.size()), form) + "GET /api/machines HTTP/1.1\r\n" +
                           Header(key) + "\r\n" + Check(key);
    auto raw = Connect();
    // All four requests go out in one write, before any answer is read, so the service has to keep
    // the bytes that follow the request it is working on.
    raw->Send(requests);
    int statuses[4] = {};
    std::string bodies[4];
    for (int i = 0; i < 4; ++i) {
        RawTls::Reply reply = raw->Read();
        statuses[i] = reply.status;
        bodies[i] = reply.body;
    }
    // The order is told from the bodies: a check names the company, a question has a reply, and
    // the list has machines. The statuses alone would be the same in any order.
    EXPECT_EQ(statuses[0], 200);
    EXPECT_NE(bodies[0].find("\"company\""), std::string::npos);
    EXPECT_EQ(statuses[1], 200);
    EXPECT_NE(bodies[1].find("\"reply\""), std::string::npos);
    EXPECT_EQ(statuses[2], 200);
    EXPECT_NE(bodies[2].find("\"machines\""), std::string::npos);
    EXPECT_EQ(statuses[3], 200);
    EXPECT_FALSE(raw->Closed(100)) << "the connection stays open for more";
}

TEST_F(FrontTest, FormsAreReadWhateverTheLetterCaseOfTheirType) {
    std::string multipart = "--Mixed7\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n" +
                            std::string(Session) +
                            "\r\n--Mixed7\r\ncontent-disposition: form-data; name=\"text\"\r\n\r\nmotor hums\r\n"
                            "--Mixed7--\r\n";
    std::string form = AskForm("motor");
    // The type and the parameter name may come in any case, but the boundary is taken as written.
    // A reader that lowered the whole header would look for --mixed7 and never find the delimiter.
    const struct {
        const char* type;
        std::string body;
    } cases[] = {
        {"MULTIPART/FORM-DATA; boundary=Mixed7", multipart},
        {"Multipart/Form-Data; BOUNDARY=\"Mixed7\"", multipart},
        {"Application/X-WWW-Form-URLencoded; charset=UTF-8", form},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto raw = Connect();
        raw->Send(Post(key, Length(c.body.size()), c.body, c.type));
        RawTls::Reply reply = raw->Read();
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
}

// Three ranges for the same first byte would turn the answer into a multipart one if they were
// honoured. The whole JSON object with status 200 shows that they were not.
TEST_F(FrontTest, RangeIsIgnored) {
    auto raw = Connect();
    raw->Send(Check(key, "Range: bytes=0-0,0-0,0-0\r\n"));
    RawTls::Reply reply = raw->Read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.front(), '{');
    EXPECT_EQ(reply.body.back(), '}');
    EXPECT_EQ(reply.head.find("Content-Range"), std::string::npos);
}

TEST_F(FrontTest, AnUploadThatWaitsForContinueIsRefusedBeforeItIsSent) {
    const struct {
        const char* name;
        std::string key;
        std::size_t length;
        int status;
    } cases[] = {
        {"wrong key", std::string(64, 'd'), 1000, 401},
        {"too large", key, BodyLimit + 1, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = Connect();
        // The body is announced but never sent, so a service that waited for it before checking
        // key and length would not answer in time.
        raw->Send(Post(c.key, Length(c.length) + "Expect: 100-continue\r\n", ""));
        RawTls::Reply reply = raw->Read();
        EXPECT_EQ(reply.status, c.status) << reply.head;
        EXPECT_TRUE(raw->Closed());
    }
    std::string form = AskForm("motor");
    auto raw = Connect();
    raw->Send(Post(key, Length(form.size()) + "Expect: 100-continue\r\n", ""));
    // The interim 100 has to be read first, as it is a reply of its own on the same connection;
    // the final status follows only after the form is sent.
    EXPECT_EQ(raw->Read().status, 100);
    raw->Send(form);
    EXPECT_EQ(raw->Read().status, 200);
}

// A path that would move the operator's cursor or turn the text around on
// a terminal reaches the log as plain escapes.
// An operator who turns the request lines off still hears of failures.
TEST(RequestLogTest, WithoutEveryRequestOnlyFailuresAndNotesAreWritten) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        RequestLog log(fileno(file), false, false);
        log.Request("127.0.0.1", "GET", "/api/check", 200, 1.5);
        log.Request("127.0.0.1", "POST", "/api/ask", 413, 2.0);
        log.Request("127.0.0.1", "POST", "/api/ask", 503, 3.0);
        log.Note("store opened");
    }
    std::rewind(file);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    EXPECT_EQ(text, "127.0.0.1 POST /api/ask 503 3.0ms\nstore opened\n");
}

// A path that would move the operator's cursor or turn the text around on
// a terminal reaches the log as plain escapes.
TEST_F(FrontTest, TheRequestLogEscapesEveryByteOutsidePrintableAscii) {
    auto raw = Connect();
    // CSI as C1 (U+009B), a right-to-left override (U+202E), a raw
    // high byte and a backslash that could pass for an escape.
    raw->Send(
        "GET /x\xc2\x9b"
        "31m\xe2\x80\xae"
        "cba\xff\\x41 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(raw->Read().status, 404);
    // The service is stopped before the log is read, so that nothing is still being written to it.
    service.Stop();
    std::string log = service.Log();
    // The backslash is itself written as \x5c, so the client's literal \x41 becomes \x5cx41 and
    // cannot be mistaken for an escaped byte.
    EXPECT_NE(log.find("GET /x\\xc2\\x9b31m\\xe2\\x80\\xaecba\\xff\\x5cx41 404"), std::string::npos) << log;
    // Checks the whole log and not just this request's line; the newline is the one control
    // character let through, as it separates the entries.
    for (char c : log) {
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << "byte " << int(byte) << " in the log";
    }
}

// The clients that took the old front end down: a few hundred connections
// that send a little and then wait, in the head and in the body.
TEST_F(FrontTest, StallingClientsDoNotDelayOthers) {
    std::vector<std::unique_ptr<RawTls>> stalled;
    for (int i = 0; i < 150; ++i) {
        stalled.push_back(std::make_unique<RawTls>(service.Port()));
        stalled.back()->Send("GET /api/check HTTP/1.1\r\nX-App");
    }
    for (int i = 0; i < 100; ++i) {
        // Announces 64 KB and sends 10 bytes, with a valid key, so the request passes every check
        // on its head and then stalls in the body.
        stalled.push_back(std::make_unique<RawTls>(service.Port()));
        stalled.back()->Send(Post(key, Length(BodyLimit), "sessionId="));
    }
    // With these 50, which send nothing at all, 300 connections are open at once. They stay in the
    // vector, and so stay open, until the test ends.
    for (int i = 0; i < 50; ++i) stalled.push_back(std::make_unique<RawTls>(service.Port(), false));
    for (const auto& client : stalled) ASSERT_TRUE(client->Connected());

    auto client = service.Client();
    // Several rounds, because a single quick answer could be luck.
    for (int i = 0; i < 5; ++i) {
        auto started = Clock::now();
        auto check = client->Get("/api/check", AppHeaders(key));
        auto took = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(check);
        EXPECT_EQ(check->status, 200);
        // Generous for sanitizer builds; a front end that queues behind the
        // stalled clients waits for their deadlines, 10 s.
        EXPECT_LT(took, 2.0);
    }
}

// The deadline has to cover the head as a whole. A timer started anew by each byte would never run
// out here, since a byte comes every 100 ms and the limit is 1 s.
TEST(FrontDeadlineTest, AHeadSentByteByByteEndsAtItsDeadline) {
    TestService service(ServiceSetup{.headTimeoutSeconds = 1});
    std::string key = service.AddCompany("Acme", true);
    RawTls raw(service.Port());
    ASSERT_TRUE(raw.Connected());
    std::string request = Check(key);
    auto started = Clock::now();
    bool cut = false;
    // A byte every 100 ms would take about 15 s for the whole head.
    for (char c : request) {
        // Closed(100) does two things: it paces the bytes and notices when the service hangs up. A
        // failed send counts as the cut as well.
        if (!raw.Send(std::string_view(&c, 1)) || raw.Closed(100)) {
            cut = true;
            break;
        }
    }
    auto took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_TRUE(cut);
    // 5 s lies well above the deadline of 1 s and well below the 15 s the full head would take, so
    // slow machines pass and a missing deadline does not.
    EXPECT_LT(took, 5.0);
}

// A reload's deadline holds for the connections that come after it: an
// operator who shortens the head timeout under a flood of silent clients
// need not restart and refuse every question meanwhile.
TEST(FrontDeadlineTest, AReloadedHeadTimeoutCutsTheNextSilentConnection) {
    TestService service(ServiceSetup{.headTimeoutSeconds = 30});
    ServerOptions reloaded;
    reloaded.headTimeoutSeconds = 0.3;
    reloaded.minFreeDiskBytes = 0;  // as the test service has it
    EXPECT_EQ(service.Server().ApplyRuntimeSettings(reloaded), std::vector<std::string>{"TARVEX_SERVER_HEAD_TIMEOUT"});
    RawTls raw(service.Port());
    ASSERT_TRUE(raw.Connected());
    auto started = Clock::now();
    EXPECT_TRUE(raw.Closed(5000)) << "still open at the old deadline's pace";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 5.0);
}

// A photo sent in awkward pieces (each its own TLS record, so each read
// ends somewhere else: in the part's headers, its bytes, its delimiter)
// reaches the engine whole, read into memory and read back from disk alike.
TEST(FrontBodyTest, APhotoInAwkwardPiecesArrivesWholeFromMemoryAndFromDisk) {
    const std::string photo = FakeJpeg("pieces", 300 * 1024);
    const std::string body =
        "--b7\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n" + std::string(Session) +
        "\r\n--b7\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        photo + "\r\n--b7\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nafter it\r\n--b7--\r\n";
    for (std::size_t memory : {std::size_t{32} << 20, std::size_t{400} << 10}) {
        SCOPED_TRACE(memory > body.size() * 2 ? "in memory" : "through the disk");
        RecordingEngine engine;
        TestService service(ServiceSetup{.maxBodyBytes = 400 * 1024, .bodyMemoryBytes = memory, .engine = &engine});
        std::string key = service.AddCompany("Acme", true);
        RawTls raw(service.Port());
        ASSERT_TRUE(raw.Connected());
        ASSERT_TRUE(raw.Send("POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Key: " + key +
                             "\r\nX-App-Version: 1.0.0\r\nContent-Type: multipart/form-data; boundary=b7\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 40)));
        const std::size_t pieces[] = {1, 3, 16383, 7, 65537, 2, 40000, 11};
        for (std::size_t at = 40, i = 0; at < body.size(); at += pieces[i++ % std::size(pieces)]) {
            ASSERT_TRUE(raw.Send(body.substr(at, pieces[i % std::size(pieces)])));
        }
        RawTls::Reply reply = raw.Read();
        EXPECT_EQ(reply.status, 200) << reply.head << reply.body;
        auto questions = engine.Questions();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_TRUE(questions[0].image == photo) << "the photo came out changed";
        EXPECT_EQ(questions[0].text, "after it");
    }
}

// A slow answer, and an upload kept waiting because the bodies held at once
// are at their limit: both are the service's doing, not the client's.
TEST(FrontDeadlineTest, WaitsOfTheServicesOwnAreNotCutByTheClientsDeadlines) {
    RecordingEngine engine;
    // Room for one of these uploads at a time; small bodies never wait.
    TestService service(ServiceSetup{
        .maxBodyBytes = 100 * 1024, .bodyMemoryBytes = 100 * 1024, .engine = &engine, .headTimeoutSeconds = 1});
    std::string key = service.AddCompany("Acme", true);
    engine.Hold();
    int statuses[2] = {0, 0};
    auto ask = [&](int i, const char* text) {
        httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""},
                                                 {"text", text, "", ""},
                                                 {"photo", FakeJpeg(text, 70 * 1024), "p.jpg", "image/jpeg"}};
        auto answer = service.Client()->Post("/api/ask", AppHeaders(key), items);
        statuses[i] = answer ? answer->status : -1;
    };
    std::thread first(ask, 0, "slow");
    ASSERT_TRUE(engine.WaitForQuestions(1));
    std::thread second(ask, 1, "waiting");
    // Longer than the head and body deadlines of these small requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(engine.Questions().size(), 1u) << "a second body was read while the first was held";
    engine.Release();
    first.join();
    second.join();
    EXPECT_EQ(statuses[0], 200);
    EXPECT_EQ(statuses[1], 200);
    EXPECT_EQ(engine.Questions().size(), 2u);
}

TEST(FrontLimitTest, ConnectionsOverTheLimitAreClosedAtOnce) {
    TestService service(ServiceSetup{.maxConnections = 3});
    std::string key = service.AddCompany("Acme", true);
    std::vector<std::unique_ptr<RawTls>> open;
    for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<RawTls>(service.Port()));
    for (const auto& client : open) ASSERT_TRUE(client->Connected());
    RawTls over(service.Port(), false);
    // The three connections above are still open here, so this fourth one is over the limit.
    EXPECT_TRUE(over.Closed(2000));
    open.clear();
    // The slots come back once those connections end.
    std::unique_ptr<RawTls> again;
    // The service learns of the closed connections a little later, so connecting is tried up to 50
    // times, 20 ms apart.
    for (int attempt = 0; attempt < 50; ++attempt) {
        again = std::make_unique<RawTls>(service.Port());
        if (again->Connected()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(again->Connected());
    // A finished connection alone would not show that the slot is usable; an answered request
    // does.
    again->Send(Check(key));
    EXPECT_EQ(again->Read().status, 200);
}

// Connections that never finish their first head hold slots without a key:
// one address may hold only a few so; a connection that sent its head no
// longer counts.
TEST(FrontLimitTest, AnAddressHoldsOnlySoManyConnectionsBeforeTheirFirstHead) {
    TestService service(ServiceSetup{.tune = [](ServerOptions& o) { o.addressHeadConnections = 5; }});
    std::string key = service.AddCompany("Acme", true);
    std::vector<std::unique_ptr<RawTls>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawTls>(service.Port(), false));
    RawTls asking(service.Port());
    ASSERT_TRUE(asking.Connected());
    RawTls over(service.Port(), false);
    EXPECT_TRUE(over.Closed(2000));
    asking.Send(Check(key));
    EXPECT_EQ(asking.Read().status, 200);
    // Its slot among the heads is free again.
    RawTls next(service.Port());
    ASSERT_TRUE(next.Connected());
    next.Send(Check(key));
    EXPECT_EQ(next.Read().status, 200);
    EXPECT_FALSE(silent.front()->Closed(100));
}

// With most slots taken, a connection that sends nothing is let go well
// before the head timeout.
TEST(FrontLimitTest, ShortOfSlotsASilentConnectionGetsLessTime) {
    TestService service(ServiceSetup{.headTimeoutSeconds = 30, .maxConnections = 8});
    std::vector<std::unique_ptr<RawTls>> silent;
    for (int i = 0; i < 6; ++i) silent.push_back(std::make_unique<RawTls>(service.Port(), false));
    RawTls late(service.Port(), false);
    EXPECT_TRUE(late.Closed(10000)) << "it kept its slot for the whole head timeout";
}

// TLS 1.2 clients get forward-secret AEAD suites only, unless the operator
// lets older ones in.
TEST(FrontTlsTest, OnlyForwardSecretAeadSuitesUnlessOlderClientsAreLetIn) {
    const struct {
        const char* suites;
        bool legacy;
        bool accepted;
    } cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", false, true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", false, true},
        {"ECDHE-ECDSA-AES128-SHA:AES128-SHA", false, false},
        {"ECDHE-ECDSA-AES256-SHA384", false, false},
        {"ECDHE-ECDSA-AES128-SHA", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suites);
        TestService service(ServiceSetup{.tune = [&](ServerOptions& o) { o.tlsLegacyCiphers = c.legacy; }});
        RawTls client(service.Port(), true, 0, c.suites);
        EXPECT_EQ(client.Connected(), c.accepted);
    }
}

// The second server is built inside the test and not as a program, so the error can be caught as
// an exception. It shares the first one's database file and port, but has its own log and metrics.
TEST(FrontPortTest, ASecondServerOnTheSamePortIsRefused) {
    TestService first;
    std::ostringstream logText;
    RequestLog log(logText);
    Database db(first.DbPath());
    FakeUtcClock clock;
    OfflineEngine engine;
    ServerOptions options;
    // Plain HTTP spares the test a certificate, so the port is left as the reason to fail.
    options.plainHttp = true;
    options.listenPort = first.Port();
    Metrics metrics;
    TarvexServer second(Services{db, engine, clock, log, metrics, options});
    try {
        second.Bind();
        // Reached only if Bind returns. An exception of another type is not caught here and fails
        // the test as well.
        FAIL() << "the port was taken twice";
    } catch (const StartupError& e) {
        EXPECT_NE(std::string(e.what()).find("address already in use"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tarvex::server
