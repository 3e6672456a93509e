/*
 * Sends real requests to local HTTP servers that answer with redirects, and checks what CurlWeb
 * follows, what it carries along and what it refuses. Send builds a request with the app's
 * headers, waits for the transfer to end and hands it back. The tests then compare the transfer's
 * outcome with the requests the servers recorded. A followed redirect shows as the last request
 * seen by `a`; a refused one leaves status 0, an empty body and an error with a fixed prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalServer.h"
#include "platform/desktop/web/CurlWeb.h"

namespace tarvex {
namespace {

const std::string AppKey = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// Two servers on 127.0.0.1 at different ports: two origins. Server "a"
// redirects with the status in the path to "/landing" on itself or on "b".
class CurlWebRedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (LocalServer* s : {&a, &b})
            s->Handle("/landing",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
        // The path chooses the redirect status, so one handler serves every code: "/same/307"
        // answers 307 with a relative target on the same server.
        a.Handle("/same/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/landing", std::stoi(req.matches[1]));
        });
        // The target is built when a request comes in, not when the handler is registered, because
        // `b` has no known port until it has started.
        a.Handle("/cross/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(b.Url("/landing"), std::stoi(req.matches[1]));
        });
        a.Handle("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        a.Handle("/to-plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://example.invalid/landing");
        });
        a.Handle("/to-ftp",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/landing"); });
        // b first: a's handlers read b's port, and a's threads start after it is set.
        b.Start();
        a.Start();
    }

    // Returns a finished transfer. The check on Await is an EXPECT because GoogleTest's ASSERT
    // macros can only be used in functions returning void.
    std::unique_ptr<WebTransfer> Send(HttpMethod method, const std::string& url) {
        WebRequest request;
        request.method = method;
        request.url = url;
        request.timeoutSeconds = 10;
        request.SetHeader("X-App-Key", AppKey);
        request.SetHeader("X-Device-Id", "a1b2c3-commercial");
        if (method == HttpMethod::Post) request.AddField("sessionId", "s1");
        auto transfer = web.Send(request);
        EXPECT_TRUE(Await(web, *transfer));
        return transfer;
    }

    LocalServer a;
    LocalServer b;
    CurlWeb web;
};

TEST_F(CurlWebRedirectTest, RedirectWithinTheOriginKeepsTheOwnHeaders) {
    for (const char* path : {"/same/302", "/same/307"}) {
        auto transfer = Send(HttpMethod::Get, a.Url(path));
        EXPECT_EQ(transfer->Status(), 200) << path;
        EXPECT_EQ(transfer->Body(), "landed") << path;
        // The server records the redirecting request as well, so the landing request is the last
        // entry. The list also grows from one round to the next, which rules out a fixed index.
        const SeenRequest landing = a.Seen().back();
        EXPECT_EQ(landing.path, "/landing") << path;
        EXPECT_EQ(landing.Header("X-App-Key"), AppKey) << path;
        EXPECT_EQ(landing.Header("X-Device-Id"), "a1b2c3-commercial") << path;
    }
}

// The service never redirects; an answer that points elsewhere must not get
// the question, its photo or even a bare request.
TEST_F(CurlWebRedirectTest, RedirectToAnotherOriginFailsAndSendsNothingThere) {
    // POST is tried beside GET because 307 and 308 would repeat the body at the new address, while
    // 301 and 302 would send a request without it.
    for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
        for (const char* path : {"/cross/301", "/cross/302", "/cross/307", "/cross/308"}) {
            auto transfer = Send(method, a.Url(path));
            EXPECT_EQ(transfer->Status(), 0) << path;
            EXPECT_EQ(transfer->Body(), "") << path;
            // `rfind` with position 0 tests for a prefix: it yields 0 on a match and `npos`
            // otherwise.
            EXPECT_EQ(transfer->Error().rfind("Refused redirect: ", 0), 0u) << path << ": " << transfer->Error();
            EXPECT_NE(transfer->Error().find("another origin"), std::string::npos) << transfer->Error();
            EXPECT_EQ(transfer->Failure(), WebFailure::RedirectRefused) << path;
        }
    }
    // Checked once after all eight rounds, so a single stray request from any of them fails the
    // test.
    EXPECT_TRUE(b.Seen().empty());
}

TEST_F(CurlWebRedirectTest, PostBecomesGetExceptFor307And308) {
    struct Case {
        int status;
        std::string method;
        std::string body;
    };
    const std::vector<Case> cases = {{301, "GET", ""},
                                     {302, "GET", ""},
                                     {303, "GET", ""},
                                     {307, "POST", "sessionId=s1"},
                                     {308, "POST", "sessionId=s1"}};
    for (const Case& c : cases) {
        auto transfer = Send(HttpMethod::Post, a.Url("/same/" + std::to_string(c.status)));
        EXPECT_EQ(transfer->Status(), 200) << c.status;
        const SeenRequest landing = a.Seen().back();
        EXPECT_EQ(landing.path, "/landing");
        EXPECT_EQ(landing.method, c.method) << c.status;
        EXPECT_EQ(landing.body, c.body) << c.status;
        // Progress must end at 1 even where the second request is a GET with nothing to upload.
        EXPECT_EQ(transfer->UploadProgress(), 1.0) << c.status;
    }
}

TEST_F(CurlWebRedirectTest, MultipartBodyIsSentAgainOn307) {
    // Built by hand because Send adds a plain field but no file.
    WebRequest request;
    request.method = HttpMethod::Post;
    request.url = a.Url("/same/307");
    request.AddField("sessionId", "s1");
    // The explicit length of 8 keeps the two zero bytes; built from the literal alone, the string
    // would end after the second byte.
    request.AddFile("photo", std::string("\xff\xd8\0\0jpeg", 8), "photo.jpg", "image/jpeg");
    auto transfer = web.Send(request);
    ASSERT_TRUE(Await(web, *transfer));
    EXPECT_EQ(transfer->Status(), 200);

    const SeenRequest landing = a.Seen().back();
    EXPECT_EQ(landing.path, "/landing");
    // Two parts must arrive, the field first and then the file, which shows that the body was
    // produced again from its start for the second hop.
    ASSERT_EQ(landing.parts.size(), 2u);
    EXPECT_EQ(landing.parts[1].filename, "photo.jpg");
    EXPECT_EQ(landing.parts[1].content, std::string("\xff\xd8\0\0jpeg", 8));
}

TEST_F(CurlWebRedirectTest, EndlessRedirectsStopWithStatusZero) {
    auto transfer = Send(HttpMethod::Get, a.Url("/loop"));
    // The transfer reports 0 and not the redirect status of the last answer.
    EXPECT_EQ(transfer->Status(), 0);
    EXPECT_FALSE(transfer->Error().empty());
    EXPECT_EQ(a.Seen().size(), 11u) << "the request and ten redirects";
}

TEST_F(CurlWebRedirectTest, RedirectToPlainHttpElsewhereOrAnotherSchemeIsRefused) {
    // "/to-plain" leads to a host under the reserved .invalid domain, which does not resolve. Had
    // the hop been tried, the error would tell of a failed lookup, so the prefix check separates a
    // refusal from a failed attempt.
    for (const char* path : {"/to-plain", "/to-ftp"}) {
        auto transfer = Send(HttpMethod::Get, a.Url(path));
        EXPECT_EQ(transfer->Status(), 0) << path;
        EXPECT_EQ(transfer->Error().rfind("Refused redirect: ", 0), 0u) << path << ": " << transfer->Error();
        EXPECT_EQ(transfer->Body(), "") << path;
    }
}

}  // namespace
}  // namespace tarvex
