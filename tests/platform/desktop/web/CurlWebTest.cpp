/*
 * Runs CurlWeb against a local HTTP server and checks what goes over the wire, what a transfer
 * reports and when it does so. Send returns a transfer owned by the caller, whose outcome becomes
 * visible through polling; SendDetached leaves ownership with the adapter, and Drain waits for
 * such transfers. Handlers that echo, stall, stream or return a chosen status produce the
 * situations under test. Most tests send, wait with Await, then compare the transfer with the
 * requests the server recorded.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "platform/desktop/web/CurlWeb.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

const std::string AppKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

WebRequest Request(HttpMethod method, std::string url) {
    WebRequest request;
    request.method = method;
    request.url = std::move(url);
    // Generous for a local server, so a test that is not about timeouts does not end through one.
    request.timeoutSeconds = 10;
    return request;
}

// The same four values are checked on arrival in the header test; change them in both places.
void AddIdentity(WebRequest& request) {
    request.SetHeader("X-App-Key", AppKey);
    request.SetHeader("X-Device-Id", "a1b2c3-commercial");
    request.SetHeader("X-App-Edition", "commercial");
    request.SetHeader("X-App-Version", "1.4.2");
}

// Every byte value, with the line breaks and dashes a boundary is made of.
std::string PhotoBytes(std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>(i % 256);
        // The marker follows the bytes at i = 0, 1000, 2000 and so on, so multipart framing that
        // mistakes content for a boundary would be noticed.
        if (i % 1000 == 0) bytes += "\r\n--";
    }
    // One round can add five bytes and overshoot, so the surplus is cut: for size 3, the first
    // round gives 5 bytes and 3 remain.
    bytes.resize(size);
    return bytes;
}

// A port bound on 127.0.0.1 with nothing listening: a connection is refused.
class ClosedPort {
public:
    ClosedPort() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        // The port in `addr` is still 0, which lets the system pick a free one.
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Reads back the port the system picked. It arrives in network byte order, hence `ntohs`
        // below.
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
    }
    // The socket stays bound until here, so no other process can take the port and start answering
    // on it during the test. Keep the object alive for as long as the port is used.
    ~ClosedPort() { close(fd); }
    int fd;
    int port;
};

class CurlWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Handle("/echo",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
        // Holds the answer back for up to 3 s, giving tests a transfer that is reliably in flight.
        // Tests end the wait early with ReleaseStalls.
        server.Handle("/hold", [this](const httplib::Request&, httplib::Response& res) {
            server.Stall(3s);
            res.set_content("held", "text/plain");
        });
        // An answer of `size` bytes, or one that never ends, sent in chunks.
        server.Handle("/answer/(\\w+)", [](const httplib::Request& req, httplib::Response& res) {
            const std::string size = req.matches[1];
            // "endless" becomes 16 GiB, far more than a test could receive in its time; other
            // values are parsed as a byte count.
            const std::size_t total = size == "endless" ? std::size_t{1} << 34 : std::stoul(size);
            // Shared because the provider below outlives this handler call and needs the running
            // count on every later call.
            auto sent = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider("application/json", [total, sent](size_t, httplib::DataSink& sink) {
                // Sends at most 64 KiB at a time, less for the last piece. For 1048577 bytes that
                // makes sixteen full chunks and one of a single byte.
                const std::string chunk(std::min<std::size_t>(64 * 1024, total - *sent), 'x');
                *sent += chunk.size();
                // A failed write means the client has gone; returning false ends the stream, which
                // is how the 16 GiB answer stops early.
                if (!sink.write(chunk.data(), chunk.size())) return false;
                if (*sent == total) sink.done();
                return true;
            });
        });
        server.Handle("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // Only 500 gets a body; the other codes are answered with an empty one.
            if (res.status == 500) res.set_content(R"({"reply":"boom","reason":"kaput"})", "application/json");
        });
        server.Start();
    }

    // Polls until the server has seen `count` requests.
    bool AwaitSeen(std::size_t count) {
        // Gives up after 5 s on the steady clock, which changes to the system time do not affect.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (server.Seen().size() < count && std::chrono::steady_clock::now() < until) {
            // Polling here also delivers outcomes, so a transfer that ends during the wait may be
            // done when this returns.
            web.Poll();
            std::this_thread::sleep_for(1ms);
        }
        return server.Seen().size() >= count;
    }

    LocalServer server;
    CurlWeb web;
};

TEST_F(CurlWebTest, TextFormIsSentUrlEncodedAsUtf8) {
    WebRequest request = Request(HttpMethod::Post, server.Url("/echo"));
    request.AddField("sessionId", "0123abcd");
    request.AddField("machineId", "unknown");
    // The text mixes characters with a meaning in form encoding (&, =, +, %) with two outside
    // ASCII, which must be escaped byte by byte as UTF-8: the omega becomes %CE%A9. Spaces are
    // expected as %20, not as "+".
    request.AddField("text", "Pump & valve = 4.7k\u03a9 + 20% caf\u00e9");
    auto transfer = web.Send(request);
    ASSERT_TRUE(Await(web, *transfer));

    ASSERT_EQ(server.Seen().size(), 1u);
    const SeenRequest seen = server.Seen()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(
        seen.body,
        "sessionId=0123abcd&machineId=unknown&text=Pump%20%26%20valve%20%3D%204.7k%CE%A9%20%2B%2020%25%20caf%C3%A9");
    EXPECT_EQ(transfer->Status(), 200);
    EXPECT_EQ(transfer->Body(), "fine");
    EXPECT_EQ(transfer->Error(), "");
}

TEST_F(CurlWebTest, FormWithFileIsSentAsMultipartWithPartsInOrderAndBytesIntact) {
    const std::string photo = PhotoBytes(70000);
    WebRequest request = Request(HttpMethod::Post, server.Url("/echo"));
    request.AddField("sessionId", "0123abcd");
    request.AddField("machineId", "unknown");
    request.AddField("text", "caf\u00e9 & co");
    request.AddFile("photo", photo, "photo.jpg", "image/jpeg");
    auto transfer = web.Send(request);
    ASSERT_TRUE(Await(web, *transfer));
    EXPECT_EQ(transfer->Status(), 200);

    ASSERT_EQ(server.Seen().size(), 1u);
    const SeenRequest seen = server.Seen()[0];
    // The boundary itself is not fixed, so only the part before it is compared.
    EXPECT_EQ(seen.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u)
        << seen.Header("Content-Type");
    ASSERT_EQ(seen.parts.size(), 4u);
    const std::vector<std::string> names = {seen.parts[0].name, seen.parts[1].name, seen.parts[2].name,
                                            seen.parts[3].name};
    EXPECT_EQ(names, (std::vector<std::string>{"sessionId", "machineId", "text", "photo"}));
    EXPECT_EQ(seen.parts[0].content, "0123abcd");
    EXPECT_EQ(seen.parts[2].content, "caf\u00e9 & co");
    // A text field must not carry a filename, or a server would take it for an uploaded file.
    EXPECT_EQ(seen.parts[2].filename, "");
    EXPECT_EQ(seen.parts[3].filename, "photo.jpg");
    EXPECT_EQ(seen.parts[3].content_type, "image/jpeg");
    EXPECT_EQ(seen.parts[3].content.size(), photo.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 bytes of binary data.
    EXPECT_TRUE(seen.parts[3].content == photo) << "file bytes changed on the way";
}

TEST_F(CurlWebTest, EveryRequestCarriesItsHeadersIncludingADetachedOne) {
    WebRequest get = Request(HttpMethod::Get, server.Url("/echo"));
    WebRequest form = Request(HttpMethod::Post, server.Url("/echo"));
    form.AddField("sessionId", "s1");
    WebRequest multipart = Request(HttpMethod::Post, server.Url("/echo"));
    multipart.AddFile("photo", "jpeg", "photo.jpg", "image/jpeg");
    WebRequest detached = Request(HttpMethod::Post, server.Url("/echo"));
    detached.AddField("sessionId", "s1");
    for (WebRequest* r : {&get, &form, &multipart, &detached}) AddIdentity(*r);

    // The transfers are kept in variables because dropping one would abandon it.
    auto a = web.Send(get);
    auto b = web.Send(form);
    auto c = web.Send(multipart);
    web.SendDetached(detached);
    // No Poll has run yet, so all four still count, even if the server has already answered some.
    EXPECT_EQ(web.InFlight(), 4u);
    for (auto* transfer : {a.get(), b.get(), c.get()}) EXPECT_TRUE(Await(web, *transfer));
    // Await covers the three held transfers; the detached one has no handle and is waited for
    // here.
    web.Drain(5.0);
    EXPECT_EQ(web.InFlight(), 0u);

    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 4u);
    // The requests run side by side and may arrive in any order, so the checks are the same for
    // every entry.
    for (const SeenRequest& s : seen) {
        EXPECT_EQ(s.Header("X-App-Key"), AppKey) << s.method;
        EXPECT_EQ(s.Header("X-Device-Id"), "a1b2c3-commercial");
        EXPECT_EQ(s.Header("X-App-Edition"), "commercial");
        EXPECT_EQ(s.Header("X-App-Version"), "1.4.2");
    }
    for (const auto* t : {a.get(), b.get(), c.get()}) EXPECT_EQ(t->Status(), 200);
}

TEST_F(CurlWebTest, TimeoutGivesStatusZeroWithTheTransportsDescription) {
    WebRequest request = Request(HttpMethod::Get, server.Url("/hold"));
    request.timeoutSeconds = 1;
    auto transfer = web.Send(request);
    // The limit lies between the 1 s timeout and the 3 s stall: a transfer that ignored its
    // timeout would still be waiting for the answer, and this check would fail.
    ASSERT_TRUE(Await(web, *transfer, 2500ms));
    EXPECT_EQ(transfer->Status(), 0);
    EXPECT_NE(transfer->Error().find("timed out"), std::string::npos) << transfer->Error();
    EXPECT_EQ(transfer->Body(), "");
}

TEST_F(CurlWebTest, RefusedConnectionGivesStatusZeroWithTheTransportsDescription) {
    ClosedPort closed;
    // `closed` must outlive the transfer, since it keeps the port reserved and without a listener.
    auto transfer = web.Send(Request(HttpMethod::Get, "http://127.0.0.1:" + std::to_string(closed.port) + "/"));
    ASSERT_TRUE(Await(web, *transfer));
    EXPECT_EQ(transfer->Status(), 0);
    EXPECT_NE(transfer->Error().find("connect"), std::string::npos) << transfer->Error();
}

TEST_F(CurlWebTest, HttpErrorStatusDeliversStatusBodyAndStatusLine) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // A status of 400 or above fills Error with the status line and still delivers the body. 204
    // is a success without content, so both stay empty.
    const std::vector<Case> cases = {
        {500, R"({"reply":"boom","reason":"kaput"})", "HTTP/1.1 500 Internal Server Error"},
        {401, "", "HTTP/1.1 401 Unauthorized"},
        {204, "", ""},
    };
    for (const Case& c : cases) {
        auto transfer = web.Send(Request(HttpMethod::Get, server.Url("/status/" + std::to_string(c.status))));
        ASSERT_TRUE(Await(web, *transfer)) << c.status;
        EXPECT_EQ(transfer->Status(), c.status);
        EXPECT_EQ(transfer->Body(), c.body) << c.status;
        EXPECT_EQ(transfer->Error(), c.error) << c.status;
    }
}

TEST_F(CurlWebTest, UploadProgressReachesOneOnceTheRequestIsOutBeforeTheAnswer) {
    WebRequest get = Request(HttpMethod::Get, server.Url("/hold"));
    WebRequest form = Request(HttpMethod::Post, server.Url("/hold"));
    form.AddField("text", "hello");
    WebRequest large = Request(HttpMethod::Post, server.Url("/hold"));
    large.AddField("sessionId", "s1");
    // 8 MiB makes the upload take several steps, so that intermediate progress values can be seen.
    large.AddFile("photo", PhotoBytes(8 << 20), "photo.jpg", "image/jpeg");

    for (const WebRequest& request : {get, form, large}) {
        auto transfer = web.Send(request);
        // Read before the first Poll: nothing may show as sent yet, not even for the GET, which
        // has no body.
        EXPECT_EQ(transfer->UploadProgress(), 0.0);
        std::vector<double> seen;
        const auto until = std::chrono::steady_clock::now() + 5s;
        // The loop must reach 1 within the server's 3 s stall; otherwise the answer could arrive
        // and the Done check below would no longer show that progress came first.
        while (transfer->UploadProgress() < 1.0 && std::chrono::steady_clock::now() < until) {
            web.Poll();
            seen.push_back(transfer->UploadProgress());
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(transfer->UploadProgress(), 1.0) << request.form.size();
        EXPECT_FALSE(transfer->Done()) << "the server still holds the answer";
        // Equal neighbours are fine, since many polls see no change; only a drop fails.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress went backwards";
    }
    // The transfers were dropped at the end of their rounds. This frees the handlers still holding
    // answers for them.
    server.ReleaseStalls();
    web.Drain(5.0);
    EXPECT_EQ(web.InFlight(), 0u);
}

TEST_F(CurlWebTest, RefusedUrlsAreDoneAtOnceWithoutTouchingTheNetwork) {
    const std::vector<std::string> urls = {"http://example.invalid/api/check", "http://10.255.255.1/api/check",
                                           "ftp://127.0.0.1/", "file:///etc/passwd", "no url at all"};
    for (const std::string& url : urls) {
        auto transfer = web.Send(Request(HttpMethod::Get, url));
        // No Poll is needed: a refusal is final when Send returns.
        EXPECT_TRUE(transfer->Done()) << url;
        EXPECT_EQ(transfer->Status(), 0) << url;
        EXPECT_EQ(transfer->Error().rfind("Refused request: ", 0), 0u) << url << ": " << transfer->Error();
        EXPECT_EQ(web.InFlight(), 0u) << url;
    }
    auto plain = web.Send(Request(HttpMethod::Get, "http://example.invalid/"));
    // The refusal for plain http must name its reason, beyond the common prefix checked above.
    EXPECT_NE(plain->Error().find("plain http"), std::string::npos) << plain->Error();
}

TEST_F(CurlWebTest, HeaderThatWouldInjectAnotherIsRefused) {
    WebRequest request = Request(HttpMethod::Get, server.Url("/echo"));
    // Sent as it stands, the line break would end this header and make "X-App-Key: forged" a
    // header of its own.
    request.SetHeader("X-Device-Id", "abc\r\nX-App-Key: forged");
    auto transfer = web.Send(request);
    EXPECT_TRUE(transfer->Done());
    EXPECT_EQ(transfer->Status(), 0);
    EXPECT_EQ(transfer->Error().rfind("Refused request: ", 0), 0u) << transfer->Error();
    web.Drain(0.2);
    EXPECT_TRUE(server.Seen().empty());
}

// Nothing waits for a frame: the transfer thread sends and receives on its
// own, and the outcome becomes visible on the polling thread only.
TEST_F(CurlWebTest, TransferRunsWithoutPollingAndEndsOnlyWhenPolled) {
    // These locals are declared before `threaded` and therefore destroyed after it, so the
    // references captured by the callback stay valid for as long as the adapter exists.
    std::mutex mutex;
    std::condition_variable signal;
    int settled = 0;
    std::thread::id settledOn;
    CurlWebOptions options;
    // Runs on the transfer thread, hence the lock around the values that the test thread reads.
    options.onSettled = [&] {
        std::lock_guard lock(mutex);
        ++settled;
        settledOn = std::this_thread::get_id();
        signal.notify_all();
    };
    CurlWeb threaded(options);
    WebRequest request = Request(HttpMethod::Post, server.Url("/echo"));
    request.AddFile("photo", PhotoBytes(1 << 20), "photo.jpg", "image/jpeg");
    auto transfer = threaded.Send(request);
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a transfer that settles before the wait begins, when the
        // notification would otherwise be missed.
        ASSERT_TRUE(signal.wait_for(lock, 5s, [&] { return settled > 0; }));
    }
    EXPECT_NE(settledOn, std::this_thread::get_id());
    ASSERT_EQ(server.Seen().size(), 1u);
    EXPECT_EQ(server.Seen()[0].parts.at(0).content.size(), std::size_t{1} << 20);
    // The server has the whole photo and the callback has run, yet the transfer must look
    // untouched until Poll.
    EXPECT_FALSE(transfer->Done());
    EXPECT_EQ(transfer->Status(), 0);
    EXPECT_EQ(transfer->Body(), "");

    // A single Poll is enough to publish the whole outcome, because the transfer had already
    // settled.
    threaded.Poll();
    EXPECT_TRUE(transfer->Done());
    EXPECT_EQ(transfer->Status(), 200);
    EXPECT_EQ(transfer->UploadProgress(), 1.0);
    EXPECT_EQ(transfer->Body(), "fine");
}

TEST_F(CurlWebTest, AnswerOverTheCapFailsAndKeepsNothing) {
    struct Case {
        std::string size;
        std::int64_t status;
    };
    // The cap is 1 MiB inclusive: 1048576 bytes pass and one more fails. The failing cases report
    // status 0 although the server had begun a normal 200 answer.
    const std::vector<Case> cases = {
        {std::to_string(1 << 20), 200}, {std::to_string((1 << 20) + 1), 0}, {"endless", 0}};
    for (const Case& c : cases) {
        auto transfer = web.Send(Request(HttpMethod::Get, server.Url("/answer/" + c.size)));
        ASSERT_TRUE(Await(web, *transfer, 10s)) << c.size;
        EXPECT_EQ(transfer->Status(), c.status) << c.size;
        if (c.status == 200) {
            EXPECT_EQ(transfer->Body().size(), std::size_t{1} << 20);
            EXPECT_EQ(transfer->Error(), "");
            EXPECT_EQ(transfer->Failure(), WebFailure::None);
        } else {
            // What arrived before the cap was reached is discarded, so a caller cannot mistake a
            // cut-off answer for a complete one.
            EXPECT_EQ(transfer->Body(), "") << c.size;
            EXPECT_EQ(transfer->Error().rfind("Answer too large", 0), 0u) << transfer->Error();
            EXPECT_EQ(transfer->Failure(), WebFailure::AnswerTooLarge);
        }
    }
}

TEST_F(CurlWebTest, ReleasingATransferInFlightAbandonsIt) {
    auto transfer = web.Send(Request(HttpMethod::Get, server.Url("/hold")));
    // Waits until the server has the request, so that the release below hits a transfer that is
    // truly under way and not one still waiting to start.
    ASSERT_TRUE(AwaitSeen(1));
    EXPECT_EQ(web.InFlight(), 1u);
    transfer.reset();
    // The count drops as soon as the handle is released, without a Poll.
    EXPECT_EQ(web.InFlight(), 0u);
    server.ReleaseStalls();
    // Polls repeatedly while the late answer may still come in, to show that it does no harm when
    // its transfer no longer exists.
    for (int i = 0; i < 20; ++i) web.Poll();

    // The adapter still works after an abandoned transfer.
    auto next = web.Send(Request(HttpMethod::Get, server.Url("/echo")));
    ASSERT_TRUE(Await(web, *next));
    EXPECT_EQ(next->Body(), "fine");
}

TEST_F(CurlWebTest, TransferOutlivingTheAdapterEndsAsFailed) {
    // A separate adapter, because the fixture's own lives until the end of the test.
    auto early = std::make_unique<CurlWeb>();
    auto transfer = early->Send(Request(HttpMethod::Get, server.Url("/hold")));
    early->Poll();
    early.reset();
    // Destroying the adapter must settle the transfers still held by callers. Otherwise an owner
    // waiting for Done would wait forever, with nothing left to poll.
    EXPECT_TRUE(transfer->Done());
    EXPECT_EQ(transfer->Status(), 0);
    EXPECT_FALSE(transfer->Error().empty());
}

TEST_F(CurlWebTest, DrainWaitsOnlyForDetachedTransfersAndGivesUpAfterItsTime) {
    // A transfer its owner still holds is the owner's business: were it
    // waited for, the stalled answer (3 s) would arrive within the 5 s.
    auto held = web.Send(Request(HttpMethod::Get, server.Url("/hold")));
    ASSERT_TRUE(AwaitSeen(1));
    web.Drain(5.0);
    EXPECT_FALSE(held->Done());

    web.SendDetached(Request(HttpMethod::Get, server.Url("/hold")));
    ASSERT_TRUE(AwaitSeen(2));
    // The detached request is stalled for up to 3 s, so 0.2 s is sure to run out first. Giving up
    // must leave the transfer running and counted.
    web.Drain(0.2);
    EXPECT_EQ(web.DetachedInFlight(), 1u);
    // The held transfer and the detached one; DetachedInFlight above counts the second alone.
    EXPECT_EQ(web.InFlight(), 2u);
    server.ReleaseStalls();
    web.Drain(5.0);
    // InFlight is not checked here, since Drain does not wait for the held transfer and it may or
    // may not have ended.
    EXPECT_EQ(web.DetachedInFlight(), 0u);
}

}  // namespace
}  // namespace tarvex
