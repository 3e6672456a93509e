#include <optional>
#include <ostream>
#include <string>

#include "ClientFixture.h"

namespace tarvex {
namespace {

struct CauseCase {
    const char* name;
    FakeResponse response;
    std::string cause;  // in the failure and in the log line; empty: none
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class FailureCauseTest : public ClientTest, public testing::WithParamInterface<CauseCase> {};

// The technician's status texts stay as they are; the cause travels beside
// them and always reaches the diagnostic log with the transport's own words.
TEST_P(FailureCauseTest, AskNamesTheCauseAndLogsIt) {
    const CauseCase& c = GetParam();
    Script({c.response});
    // Stays empty unless the failure callback runs, so the assertion below also proves that the
    // ask did not end as a success.
    std::optional<RequestFailure> failure;
    Start(client.Ask(
        "s", "", 0, "q", nullptr, [](std::string) {}, [](ReplyDto) {}, [&](RequestFailure f) { failure = f; }));
    RunToEnd();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->cause, c.cause);
    // For the proxy page this gives "W POST /api/ask failed (status 502): the service's answer was
    // not understood - HTTP/1.1 502 Bad Gateway". With an empty cause the colon goes too: "(status
    // 503) - HTTP/1.1 503 Service Unavailable".
    const std::string line = "W POST /api/ask failed (status " + std::to_string(c.response.status) + ")" +
                             (c.cause.empty() ? "" : ": " + c.cause) + " - " + c.response.error;
    // Comparing the whole list also rules out a second line for the same failure.
    EXPECT_EQ(diag.lines, std::vector<std::string>{line});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailureCauseTest,
    testing::Values(
        CauseCase{"Expired", NoAnswer(WebFailure::CertificateExpired), "the service's certificate has expired"},
        CauseCase{"OtherHost", NoAnswer(WebFailure::CertificateWrongHost), "the certificate is for another host"},
        CauseCase{"Untrusted", NoAnswer(WebFailure::CertificateRefused), "the service's certificate is not trusted"},
        CauseCase{"NotFromTheCaFile", NoAnswer(WebFailure::CertificateNotFromCa),
                  "the service's certificate is not trusted by the CA file you gave"},
        CauseCase{"TooLarge", NoAnswer(WebFailure::AnswerTooLarge), "the answer was larger than 1 MiB"},
        CauseCase{"RedirectRefused", NoAnswer(WebFailure::RedirectRefused),
                  "the service redirected to another address; nothing was sent there"},
        CauseCase{"ProxyPage", Answer(502, "<html>Bad Gateway</html>", "HTTP/1.1 502 Bad Gateway"),
                  "the service's answer was not understood"},
        CauseCase{"ErrorWithoutBodySaysItAll", Answer(503, "", "HTTP/1.1 503 Service Unavailable"), ""},
        CauseCase{"ServiceExplainsItself",
                  Answer(500, R"({"reply":"The service is busy."})", "HTTP/1.1 500 Internal Server Error"), ""},
        CauseCase{"PlainNoAnswer", NoAnswer(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, ASuccessThatCannotBeReadIsLoggedAndTheCheckIsNotOk) {
    Script({Answer(200, "<html>portal</html>"), Answer(200, "<html>portal</html>"), Answer(200, "")});
    std::optional<CheckResult> result;
    Start(client.Check([&](CheckResult r, CheckDto, std::string) { result = r; }));
    RunToEnd();
    EXPECT_EQ(result, CheckResult::Unreachable);
    ASSERT_EQ(diag.lines.size(), 3u);
    for (const std::string& line : diag.lines)
        EXPECT_EQ(line, "W GET /api/check failed (status 200): the service's answer was not understood");
}

// Unlike the check, the ask still ends in its success callback, so the log line is the only sign
// that the body was unreadable.
TEST_F(ClientTest, AnAnswerThatCannotBeReadStillGetsTheApologyAndTheLogSaysWhy) {
    Script({Answer(200, "<html>busy</html>")});
    std::optional<ReplyDto> reply;
    Start(client.Ask(
        "s", "", 0, "q", nullptr, [](std::string) {}, [&](ReplyDto r) { reply = r; }, [](RequestFailure) {}));
    RunToEnd();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->reply, ServerClient::Apology);
    EXPECT_EQ(diag.lines,
              std::vector<std::string>{"W POST /api/ask failed (status 200): the service's answer was not understood"});
}

}  // namespace
}  // namespace tarvex
