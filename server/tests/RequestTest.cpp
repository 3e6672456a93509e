// Machines, agreements and the limits on what a request may carry.

#include <gtest/gtest.h>

#include "TestService.h"

namespace tarvex::server {
namespace {

// A well-formed session id: 32 characters, lower-case letters and digits. The refused sessions
// below differ from it in case, length or characters.
constexpr const char* Session = "abcdefabcdefabcdefabcdefabcdef01";
// 262144 bytes, handed to the service as its body limit, so the tests can pass the limit with
// small requests.
constexpr std::size_t SmallBodyLimit = 256 * 1024;

// Repeats whole percent escapes as well as letters: "%CE%A9" 4000 times is 24000 bytes on the
// wire, 8000 once decoded, and 4000 characters.
std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each test gets a new service with the small body limit and one company that keeps history. The
// key and the client are made from the service, so it has to be declared before them.
class RequestTest : public ::testing::Test {
protected:
    TestService service{ServiceSetup{.maxBodyBytes = SmallBodyLimit}};
    std::string key = service.AddCompany("Acme", true);
    std::unique_ptr<httplib::SSLClient> client = service.Client();

    // Returns the raw result, so callers can check the status, 201 for a new machine and 200 for a
    // known one, as well as the body.
    httplib::Result CreateMachine(const std::string& name) {
        return client->Post("/api/machines", AppHeaders(key), httplib::Params{{"name", name}});
    }
};

TEST_F(RequestTest, MachinesAreCreatedOnceWhateverTheLetterCase) {
    auto first = CreateMachine("  Press 4 ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 201);
    auto created = BodyJson(first);
    EXPECT_EQ(created["created"], true);
    EXPECT_EQ(created["name"], "Press 4") << "stored trimmed";
    // A real id starts at 1, which leaves 0 free to mean no machine in a question.
    EXPECT_GE(created["id"].get<int>(), 1);

    // Each variant, by case or by surrounding white space, must lead back to the first machine,
    // and the reply must show the name as first stored, not as typed this time.
    const char* sameNames[] = {"press 4", "PRESS 4", "\tPress 4\n"};
    for (const char* name : sameNames) {
        SCOPED_TRACE(name);
        auto again = CreateMachine(name);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
        EXPECT_EQ(BodyJson(again)["created"], false);
        EXPECT_EQ(BodyJson(again)["id"], created["id"]);
        EXPECT_EQ(BodyJson(again)["name"], "Press 4");
    }
    // Letter case beyond ASCII: the folded forms of Ärger and STRASSE match.
    EXPECT_EQ(BodyJson(CreateMachine("Ärger-Presse"))["created"], true);
    // Folding has to work on characters, not bytes. Straße and STRASSE even differ in length, as ß
    // folds to two letters, so lowering letters one by one would not find the match.
    EXPECT_EQ(BodyJson(CreateMachine("äRGER-presse"))["created"], false);
    EXPECT_EQ(BodyJson(CreateMachine("Straße"))["created"], true);
    EXPECT_EQ(BodyJson(CreateMachine("STRASSE"))["created"], false);
}

TEST_F(RequestTest, TheListIsSortedByNameAndComplete) {
    // Created out of order, so a list in order of creation would start with mixer and fail the
    // comparison.
    for (const char* name : {"mixer", "Boiler", "conveyor 2", "Arbor press"}) CreateMachine(name);
    auto list = BodyJson(client->Get("/api/machines", AppHeaders(key)))["machines"];
    std::vector<std::string> names;
    for (const auto& machine : list) {
        names.push_back(machine["name"]);
        // A machine that has not been asked about still appears, with no items and an empty
        // string, not a missing field, for its last use.
        EXPECT_EQ(machine["items"], 0);
        EXPECT_EQ(machine["lastUsedUtc"], "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Arbor press", "Boiler", "conveyor 2", "mixer"}));
}

// The key itself is valid. Both listing and creating are refused with 403 because the company's
// history is off, with a reason for the app and a message that is not empty.
TEST_F(RequestTest, ACompanyWithHistoryOffGetsNoHistoryForMachines) {
    std::string offKey = service.AddCompany("Off Co", false);
    auto list = client->Get("/api/machines", AppHeaders(offKey));
    auto create = client->Post("/api/machines", AppHeaders(offKey), httplib::Params{{"name", "Lathe"}});
    // The loop goes over pointers because an httplib result can be moved but not copied.
    for (const auto* result : {&list, &create}) {
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->status, 403);
        EXPECT_EQ(BodyJson(*result)["reason"], "no_history");
        EXPECT_FALSE(BodyJson(*result)["message"].get<std::string>().empty());
    }
}

TEST_F(RequestTest, AnAgreementNeedsAVersionAndIsStoredOncePerDeviceAndVersion) {
    // Sends the agreement from one fixed device unless a test names another, so repeated calls
    // differ only in the version.
    auto agree = [&](httplib::Params form, const std::string& device = "phone-7-commercial") {
        return client->Post("/api/agreement", AppHeaders(key, "1.0.0", device), form);
    };
    // A version that is absent, empty, blank or unreadable counts as none given and gets
    // no_version. One that is readable but 101 characters long gets bad_version. In the UTF-8 row,
    // C3 announces a second byte that 28, an opening bracket, cannot be.
    const struct {
        const char* name;
        httplib::Params form;
        const char* reason;
    } refused[] = {
        {"no version", {}, "no_version"},
        {"empty version", {{"version", ""}}, "no_version"},
        {"blank version", {{"version", "   "}}, "no_version"},
        {"version not UTF-8", {{"version", "\xc3\x28"}}, "no_version"},
        {"version too long", {{"version", std::string(101, '1')}}, "bad_version"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto result = agree(c.form);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(BodyJson(result)["reason"], c.reason);
    }
    // The version here is valid, so the empty device identity alone causes the 400.
    EXPECT_EQ(agree({{"version", "2026-11-25"}}, "")->status, 400) << "a device identity is needed";

    // Agreeing again to the same version is answered as a success and adds no row, so an app can
    // repeat the call. A new version from the same device does add one.
    EXPECT_EQ(agree({{"version", "2026-11-25"}})->status, 200);
    EXPECT_EQ(agree({{"version", "2026-11-25"}})->status, 200);
    EXPECT_EQ(agree({{"version", "2027-01-01"}})->status, 200);
    // Reads the table itself, because the three equal replies cannot show how many rows were
    // stored. Ordering by version gives the comparison a fixed order.
    auto rows = service.Db().With([](Connection& c) {
        std::vector<std::string> found;
        Statement q = c.Prepare("SELECT device_id || ' ' || version FROM agreements ORDER BY version");
        while (q.Step()) found.push_back(q.Text(0));
        return found;
    });
    EXPECT_EQ(rows, (std::vector<std::string>{"phone-7-commercial 2026-11-25", "phone-7-commercial 2027-01-01"}));
}

// The body is sent exactly as held here, under the given content type, so a row can carry input
// that a form builder would have encoded or refused.
struct BadRequest {
    const char* name;
    const char* path;
    std::string contentType;
    std::string body;
    int status;
    const char* reason;
};

// Puts the text in without encoding it: callers write their own percent escapes, including broken
// ones, and may append further fields such as historyMachineId.
std::string Form(const std::string& text, const std::string& session = Session) {
    return "sessionId=" + session + "&machineId=unknown&text=" + text;
}

// Builds the body by hand with the boundary b0, which has to match the one in MultipartType. The
// closing "--b0--" marks the end of the form. Cutting the result at 120 bytes keeps the session
// but stops inside the header of the text part, which gives the case of a multipart body without
// its end.
std::string Multipart(const std::string& photo, const std::string& text = "look") {
    return "--b0\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n" + std::string(Session) +
           "\r\n--b0\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n" + text +
           "\r\n--b0\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"photo.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           photo + "\r\n--b0--\r\n";
}

const char* UrlEncoded = "application/x-www-form-urlencoded";
const char* MultipartType = "multipart/form-data; boundary=b0";

// Each row is valid but for the one thing it names, so the expected reason shows which check
// refused it.
TEST_F(RequestTest, BadInputIsRefusedWithAReason) {
    // The first body is the limit's worth of letters plus 66 bytes of other fields, so it is only
    // just too large. C0 AF spells a slash in two bytes where one is enough, and ED A0 80 stands
    // for U+D800, half of a surrogate pair; UTF-8 allows neither. The machine number 99999999999
    // would fit in 64 bits and is still refused, so the accepted range is narrower than that.
    const BadRequest cases[] = {
        {"body over the limit", "/api/ask", UrlEncoded, Form(std::string(SmallBodyLimit, 'a')), 413, "too_large"},
        {"photo over the limit", "/api/ask", MultipartType, Multipart(FakeJpeg("x", SmallBodyLimit)), 413, "too_large"},
        {"broken percent escape", "/api/ask", UrlEncoded, Form("motor%zz"), 400, "bad_form"},
        {"cut-off percent escape", "/api/ask", UrlEncoded, Form("motor%4"), 400, "bad_form"},
        {"JSON instead of a form", "/api/ask", "application/json", "{\"text\":\"hi\"}", 400, "bad_form"},
        {"multipart without its end", "/api/ask", MultipartType, Multipart(FakeJpeg("x")).substr(0, 120), 400,
         "bad_form"},
        {"text not UTF-8", "/api/ask", UrlEncoded, Form("caf%C3%28"), 400, "bad_text"},
        {"text with an overlong slash", "/api/ask", UrlEncoded, Form("%C0%AF"), 400, "bad_text"},
        {"text with a surrogate", "/api/ask", UrlEncoded, Form("%ED%A0%80"), 400, "bad_text"},
        {"text over 4000 characters", "/api/ask", UrlEncoded, Form(std::string(4001, 'a')), 400, "text_too_long"},
        {"no session", "/api/ask", UrlEncoded, "text=hello", 400, "bad_session"},
        {"session in upper case", "/api/ask", UrlEncoded, Form("hi", "ABCDEFABCDEFABCDEFABCDEFABCDEF01"), 400,
         "bad_session"},
        {"session too short", "/api/ask", UrlEncoded, Form("hi", "abcdef"), 400, "bad_session"},
        {"session with a path", "/api/ask", UrlEncoded, Form("hi", "..%2F..%2F..%2Fetc%2Fpasswd00000000"), 400,
         "bad_session"},
        {"nothing asked", "/api/ask", UrlEncoded, Form("%20%20"), 400, "empty_question"},
        {"photo that is not a JPEG", "/api/ask", MultipartType, Multipart("\x89PNG\r\n\x1a\n0000"), 400, "bad_photo"},
        {"photo without its end marker", "/api/ask", MultipartType, Multipart(FakeJpeg("x").substr(0, 8)), 400,
         "bad_photo"},
        {"empty photo", "/api/ask", MultipartType, Multipart(""), 400, "bad_photo"},
        {"machine number not a number", "/api/ask", UrlEncoded, Form("hi") + "&historyMachineId=12abc", 400,
         "bad_machine"},
        {"machine number negative", "/api/ask", UrlEncoded, Form("hi") + "&historyMachineId=-3", 400, "bad_machine"},
        {"machine number too large", "/api/ask", UrlEncoded, Form("hi") + "&historyMachineId=99999999999", 400,
         "bad_machine"},
        {"machine name over 100", "/api/machines", UrlEncoded, "name=" + std::string(101, 'm'), 400, "bad_name"},
        {"machine name blank", "/api/machines", UrlEncoded, "name=%20%09", 400, "bad_name"},
        {"machine name missing", "/api/machines", UrlEncoded, "", 400, "bad_name"},
        {"machine name not UTF-8", "/api/machines", UrlEncoded, "name=%FF%FE", 400, "bad_name"},
        {"machine name with a line break", "/api/machines", UrlEncoded, "name=Press%0A4", 400, "bad_name"},
        {"end without a session", "/api/end", UrlEncoded, "", 400, "bad_session"},
        {"end of a malformed session", "/api/end", UrlEncoded, "sessionId=zz", 400, "bad_session"},
    };
    // One kept-alive connection: after each refusal it must still carry the
    // next request.
    client->set_keep_alive(true);
    for (const BadRequest& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = client->Post(c.path, AppHeaders(key), c.body, c.contentType.c_str());
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        auto body = BodyJson(result);
        EXPECT_EQ(body["reason"], c.reason) << result->body;
        // Reading with a default turns a missing field into an empty string, which then fails the
        // check like an empty one.
        EXPECT_FALSE(body.value("reply", "").empty());
        EXPECT_FALSE(body.value("message", "").empty());
        // If the refused body were left unread on the connection, its remains would be taken for
        // the start of this request.
        auto next = client->Get("/api/check", AppHeaders(key));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
}

// A chunked body announces no length in advance, so the service has to count the bytes as they
// arrive.
TEST_F(RequestTest, ABodySentInChunksIsHeldToTheLimitToo) {
    std::string chunk = "sessionId=" + std::string(Session) + "&text=" + std::string(64 * 1024, 'a');
    std::size_t sent = 0;
    auto result = client->Post(
        "/api/ask", AppHeaders(key),
        [&](std::size_t, httplib::DataSink& sink) {
            // Each chunk is 65584 bytes, so the eighth brings the total to 524672, just over twice
            // the limit of 262144, and the upload then ends normally.
            if (sent > 2 * SmallBodyLimit) {
                sink.done();
                return true;
            }
            sent += chunk.size();
            // A failed write returns false, which makes the client give up the upload when the
            // service has closed the connection.
            return sink.write(chunk.data(), chunk.size());
        },
        UrlEncoded);
    // The service may stop reading before the client has sent everything,
    // so the client may see a broken connection instead of the 413.
    if (result) {
        EXPECT_EQ(result->status, 413);
    }
    // The database gives the proof when the 413 never reached the client: an answered question
    // would have left a session. The -1 keeps a query without a row from passing as zero.
    auto sessions = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT COUNT(*) FROM sessions");
        return q.Step() ? q.Int(0) : -1;
    });
    EXPECT_EQ(sessions, 0) << "the question was not answered";
    EXPECT_EQ(client->Get("/api/check", AppHeaders(key))->status, 200);
}

// The limits count characters, not bytes. The name of 100 characters is 200 bytes in UTF-8, and
// the longest text is 8000.
TEST_F(RequestTest, InputAtTheLimitsIsAccepted) {
    const struct {
        const char* name;
        const char* path;
        std::string body;
        int status;
    } cases[] = {
        {"4000 characters of two bytes each", "/api/ask", Form(Repeat("%CE%A9", 4000)), 200},
        {"machine name of 100 characters", "/api/machines", "name=" + Repeat("%C3%A4", 100), 201},
        {"query-string session ignored for the body's", "/api/ask", Form("hi"), 200},
        {"a zero machine number means none", "/api/ask", Form("hi") + "&historyMachineId=0", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every request carries a bad session in its query string. The questions succeed only if
        // the session is taken from the body.
        auto result = client->Post(std::string(c.path) + "?sessionId=bad", AppHeaders(key), c.body, UrlEncoded);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
    }
    // The text field is present but empty, so the photo alone has to count as the question.
    auto photo = client->Post("/api/ask", AppHeaders(key), Multipart(FakeJpeg("x", 1000), ""), MultipartType);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->status, 200) << "a photo without text is a question";
}

// An app reads every reply as JSON, so even a path that no route handles has to carry a reason.
TEST_F(RequestTest, UnknownPathsAnswerNotFoundAsJson) {
    auto result = client->Get("/api/../../etc/passwd", AppHeaders(key));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(BodyJson(result)["reason"], "not_found");
}

}  // namespace
}  // namespace tarvex::server
