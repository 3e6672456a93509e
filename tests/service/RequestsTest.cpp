// What every request carries on the wire: method, address, identity
// headers, time limit and form, and that the routine lets go of it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ClientFixture.h"

namespace tarvex {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One line per form field: text fields as name=value, file parts with their
// file name, content type and size.
std::vector<std::string> FormLines(const WebRequest& request) {
    std::vector<std::string> lines;
    for (const auto& f : request.form) {
        if (f.IsFile())
            lines.push_back(f.name + " file=" + f.fileName + " type=" + f.contentType +
                            " bytes=" + std::to_string(f.value.size()));
        else
            lines.push_back(f.name + "=" + f.value);
    }
    return lines;
}

// One row of the table: how to start a routine, and the request it should leave on the wire. The
// rows exist before a fixture does, so start is a function that is handed the fixture's client
// later and not a Task made in advance.
struct EndpointCase {
    const char* name;
    std::function<Task(ServerClient&)> start;
    HttpMethod method;
    std::string path;
    int timeout;
    std::vector<std::string> form;
    // Left out of a row it stays false; EndNow is the case that sets it.
    bool detached = false;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would be printed as raw
// bytes, since the struct holds a std::function.
void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }

class EndpointTest : public ClientTest, public testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointTest, SendsOneRequestWithIdentityHeadersAndReleasesIt) {
    const auto& c = GetParam();
    // An empty JSON object is a readable success, so the retrying routines finish on this one
    // answer. With an empty body Check would try again and the count of one below would fail.
    Script({Answer(200, "{}")});
    Start(c.start(client));
    RunToEnd();

    // Fatal, because the lines below read entry 0 and need it to exist.
    ASSERT_EQ(web.Count(), 1u);
    const WebRequest& request = web.Request(0);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.url, "https://tarvex.test" + c.path);
    // The whole list is compared, so an extra header, a missing one or another order fails too.
    EXPECT_EQ(request.headers, (Headers{{"X-App-Key", TestKey()},
                                        {"X-Device-Id", "device-1-commercial"},
                                        {"X-App-Edition", "commercial"},
                                        {"X-App-Version", "1.2.3"}}));
    EXPECT_EQ(request.timeoutSeconds, c.timeout);
    // For the GET rows the expected list is empty, which proves that they send no fields at all.
    EXPECT_EQ(FormLines(request), c.form);
    EXPECT_FALSE(request.IsMultipart());
    EXPECT_EQ(web.Transfer(0).detached, c.detached);
    EXPECT_TRUE(AllReleased());
}

INSTANTIATE_TEST_SUITE_P(
    Routines, EndpointTest,
    testing::Values(
        EndpointCase{"Check",
                     [](ServerClient& c) { return c.Check([](CheckResult, CheckDto, std::string) {}); },
                     HttpMethod::Get,
                     "/api/check",
                     60,
                     {}},
        EndpointCase{"Ask",
                     [](ServerClient& c) {
                         // The empty second argument, the zero and the null pointer add no fields
                         // of their own: three fields are expected, with machineId sent as unknown
                         // and not dropped.
                         return c.Ask(
                             "0123456789abcdef0123456789abcdef", "", 0, "Motor hums", nullptr, [](std::string) {},
                             [](ReplyDto) {}, [](RequestFailure) {});
                     },
                     HttpMethod::Post,
                     "/api/ask",
                     180,
                     {"sessionId=0123456789abcdef0123456789abcdef", "machineId=unknown", "text=Motor hums"}},
        EndpointCase{
            "Machines",
            [](ServerClient& c) { return c.Machines([](std::optional<std::vector<MachineDto>>, RequestFailure) {}); },
            HttpMethod::Get,
            "/api/machines",
            60,
            {}},
        EndpointCase{"CreateMachine",
                     [](ServerClient& c) {
                         // The ampersand would split a field if it were pasted into a form body as
                         // it is. The recorded form holds the plain value, so the name has to
                         // arrive here unchanged.
                         return c.CreateMachine("Press 4 & 5", [](std::optional<MachineDto>, RequestFailure) {});
                     },
                     HttpMethod::Post,
                     "/api/machines",
                     60,
                     {"name=Press 4 & 5"}},
        EndpointCase{
            "CreateMachineWithEmptyName",
            [](ServerClient& c) { return c.CreateMachine("", [](std::optional<MachineDto>, RequestFailure) {}); },
            HttpMethod::Post,
            "/api/machines",
            60,
            {"name="}},
        EndpointCase{"SendAgreement",
                     [](ServerClient& c) { return c.SendAgreement("2026-11-25", [](bool) {}); },
                     HttpMethod::Post,
                     "/api/agreement",
                     60,
                     {"version=2026-11-25"}},
        EndpointCase{"End",
                     [](ServerClient& c) { return c.End("0123456789abcdef0123456789abcdef"); },
                     HttpMethod::Post,
                     "/api/end",
                     15,
                     {"sessionId=0123456789abcdef0123456789abcdef"}},
        EndpointCase{"EndNow",
                     [](ServerClient& c) -> Task {
                         // EndNow is a plain call and gives no Task, so the lambda is made a
                         // coroutine by its co_return and fits the type of start.
                         c.EndNow("0123456789abcdef0123456789abcdef");
                         co_return;
                     },
                     HttpMethod::Post,
                     "/api/end",
                     15,
                     {"sessionId=0123456789abcdef0123456789abcdef"},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, DeviceIdentityIsReadAfreshForEveryRequest) {
    // Reading the identity once before the change matters: a value kept from this first read would
    // show up in the request below as device-1-commercial.
    EXPECT_EQ(client.DeviceId(), "device-1-commercial");
    device.id = "replaced";
    // No Task is started and no frame runs here, so the request has to be out by the time EndNow
    // returns.
    client.EndNow("s");
    EXPECT_EQ(HeaderOf(web.Request(0), "X-Device-Id"), "replaced-commercial");
}

// A transfer that is finished with status 200 and no error, so the exception from Body is the one
// thing that can go wrong.
class ThrowingTransfer final : public WebTransfer {
public:
    bool Done() const override { return true; }
    double UploadProgress() const override { return 1.0; }
    std::int64_t Status() const override { return 200; }
    std::string Error() const override { return {}; }
    WebFailure Failure() const override { return WebFailure::None; }
    std::string Body() const override { throw std::runtime_error("body lost"); }
};

// The exception must not leave ServerClient::Body, which turns it into an empty string.
TEST(BodyTest, UnreadableBodyReadsAsEmptyText) { EXPECT_EQ(ServerClient::Body(ThrowingTransfer{}), ""); }

}  // namespace
}  // namespace tarvex
