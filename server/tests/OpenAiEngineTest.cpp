// The chat-completions engine against a local stand-in for the endpoint,
// through the whole service.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <set>

#include "TestPki.h"
#include "TestService.h"
#include "engines/ChatFormat.h"
#include "engines/EngineFactory.h"

namespace tarvex::server {
namespace {

// Drives the chat-completions engine against a scripted HTTP or HTTPS server on loopback, mostly
// by posting multipart questions to a running TestService that holds the engine. The server tells
// a review request from a question by its first message, so the two are recorded apart and can be
// scripted apart. Its handler threads and the test thread share script and records under one
// mutex. A test therefore scripts the endpoint first, asks, and only then reads back what arrived.
// The connection and TLS cases call the engine without a service, and the setup case needs no
// endpoint.
constexpr const char* Session = "feedfacefeedfacefeedfacefeedface";
// The fixture writes this to the key file; the first test expects it after "Bearer " in the
// request and searches the service's log to show it is not there.
constexpr const char* EngineKey = "sk-test-0f3a9c1d2b";

// A chat-completions endpoint on 127.0.0.1 that answers as scripted and
// remembers what it was asked.
class FakeChatEndpoint {
public:
    // Over TLS with `tls`'s server certificate, else plain HTTP.
    explicit FakeChatEndpoint(const TestPki* tls = nullptr)
        : http(tls ? std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str())
                   : std::make_unique<httplib::Server>()),
          scheme(tls ? "https" : "http") {
        // Runs on the server's own threads, hence the lock for the whole handler.
        http->Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex);
            // With exceptions off, a body that is not JSON gives a discarded value instead of a
            // throw; it is then recorded as a question and still answered.
            auto asked = nlohmann::json::parse(request.body, nullptr, false);
            bool review = !asked.is_discarded() && asked["messages"][0]["content"] == ReviewRubric;
            (review ? lastReview : lastBody) = request.body;
            lastAuthorization = request.get_header_value("Authorization");
            // Requests on one TCP connection share the client's port, so the set grows only when a
            // request comes from a new port.
            ports.insert(request.remote_port);
            // Waiting gives the mutex back, so the test can still call Release. The 3 seconds are
            // twice the fixture's engine time-out of 1.5, so the engine gives up first, and a
            // stall nobody releases still ends.
            if (stall) released.wait_for(lock, std::chrono::seconds(3), [this] { return !stall; });
            response.status = status;
            // Status and body are read after the wait, so a stalled request gets whatever is
            // scripted when it wakes. The scripted status applies to reviews too.
            response.set_content(review && !reviewBody.empty() ? reviewBody : body, "application/json");
        });
        // The system picks a free port here, before the thread starts, so Url() is right as soon
        // as the constructor returns.
        port = http->bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { http->listen_after_bind(); });
        while (!http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: a stalled handler is woken first, then the server is told to stop, and
    // the join comes before the members the handler uses are destroyed.
    ~FakeChatEndpoint() {
        Release();
        http->stop();
        serving.join();
    }

    void AnswerWithContent(const std::string& content) {
        // The extra brace level after "choices" makes an array holding one object, since nlohmann
        // reads a list of string-keyed pairs as an object. The text ends up at
        // choices[0].message.content.
        nlohmann::json chat = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                               {"usage", {{"total_tokens", 99}}}};
        Script(200, chat.dump());
    }
    // What the model says when asked to review its answer; unset, it says
    // what it answers.
    void ReviewWithContent(const std::string& content) {
        nlohmann::json chat = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
        std::lock_guard lock(mutex);
        reviewBody = chat.dump();
    }
    // Gives a discarded value while no review has come in, as an empty string does not parse.
    nlohmann::json LastReview() {
        std::lock_guard lock(mutex);
        return nlohmann::json::parse(lastReview, nullptr, false);
    }
    // Both change under one lock, so no answer pairs the new status with the old body. A review
    // scripted earlier stays in force.
    void Script(int nextStatus, const std::string& nextBody) {
        std::lock_guard lock(mutex);
        status = nextStatus;
        body = nextBody;
    }
    void Stall() {
        std::lock_guard lock(mutex);
        stall = true;
    }
    void Release() {
        std::lock_guard lock(mutex);
        stall = false;
        released.notify_all();
    }
    // Discarded until the first question arrives; the safety test uses this to show that the model
    // was not asked.
    nlohmann::json LastRequest() {
        std::lock_guard lock(mutex);
        return nlohmann::json::parse(lastBody, nullptr, false);
    }
    std::string LastAuthorization() {
        std::lock_guard lock(mutex);
        return lastAuthorization;
    }
    // The connections the questions came on, by their client-side ports.
    std::size_t Connections() {
        std::lock_guard lock(mutex);
        return ports.size();
    }
    // As an endpoint that ends each connection after one answer does.
    void CloseAfterEachAnswer() { http->set_keep_alive_max_count(1); }
    std::string Url() const { return scheme + "://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions"; }

private:
    std::unique_ptr<httplib::Server> http;
    std::string scheme;
    std::thread serving;
    int port = 0;
    std::mutex mutex;
    std::condition_variable released;
    // From here down, handler threads and the test both touch the fields, so each access holds
    // `mutex`.
    int status = 200;
    std::string body;
    bool stall = false;
    std::string reviewBody;
    std::string lastBody;  // the last question's request
    std::string lastReview;
    std::string lastAuthorization;
    std::set<int> ports;
};

// Member order carries the set-up: the engine's initializer needs the key directory and the
// endpoint's port, and the service gets a bare pointer to the engine. Destruction runs backwards,
// so the service is gone before the engine, and the engine before the endpoint.
class OpenAiEngineTest : public ::testing::Test {
protected:
    TempDir keyDir;
    FakeChatEndpoint endpoint;
    std::unique_ptr<AnswerEngine> engine = MakeEngine([this] {
        // The temporary stream closes at the end of this statement, so the key is on disk before
        // MakeEngine reads it. The line end must not reach the Authorization header, which the
        // first test compares exactly.
        std::ofstream(keyDir.File("engine.key")) << EngineKey << "\n";
        ServerOptions options;
        options.engine = EngineKind::OpenAi;
        options.engineUrl = endpoint.Url();
        options.engineModel = "stand-in-model";
        options.engineKeyFile = keyDir.File("engine.key");
        // Long enough for a photo question and its review on a loaded sanitizer
        // build; the stall case waits it out once.
        options.engineTimeoutSeconds = 1.5;
        return options;
    }());
    TestService service{ServiceSetup{.engine = engine.get()}};
    std::string key = service.AddCompany("Acme", false);
    std::unique_ptr<httplib::SSLClient> client = service.Client();

    // Large enough that its base64 is sent in several pieces.
    const std::string photo = FakeJpeg("relay", 200000);

    // Every question uses the same session, so several asks in one test form one conversation.
    httplib::Result Ask(const std::string& text, bool withPhoto) {
        httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""}, {"text", text, "", ""}};
        if (withPhoto) items.push_back({"photo", photo, "photo.jpg", "image/jpeg"});
        return client->Post("/api/ask", AppHeaders(key), items);
    }
};

TEST_F(OpenAiEngineTest, AGoodAnswerBringsItsMarks) {
    // The list is judged as a whole: because 412 is above 1, the second mark's 0.5 comes back as
    // 0.5 instead of being scaled up as a fraction.
    endpoint.AnswerWithContent(
        R"({"reply":"The relay K2 is burnt.","marks":[{"x":412,"y":208,"label":"K2"},{"x":0.5,"y":0.5,"label":"c"}]})");
    auto result = Ask("what is wrong here?", true);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    auto answer = BodyJson(result);
    EXPECT_EQ(answer["reply"], "The relay K2 is burnt.");
    EXPECT_EQ(answer["marks"],
              (nlohmann::json{{{"x", 412.0}, {"y", 208.0}, {"label", "K2"}}, {{"x", 0.5}, {"y", 0.5}, {"label", "c"}}}))
        << "one mark above 1 means the list is in thousandths already";

    EXPECT_EQ(endpoint.LastAuthorization(), std::string("Bearer ") + EngineKey);
    auto request = endpoint.LastRequest();
    EXPECT_EQ(request["model"], "stand-in-model");
    // The buffer is sized beforehand because EncodeBase64 writes through a bare pointer. Comparing
    // the entire data URL shows that the pieces were joined without a gap or a repeat.
    std::string expected(Base64Size(photo.size()), '\0');
    EncodeBase64(photo, expected.data());
    EXPECT_EQ(request["messages"].back()["content"][1]["image_url"]["url"], "data:image/jpeg;base64," + expected);

    // The log is read after the stop, so lines written while shutting down are searched as well.
    service.Stop();
    EXPECT_EQ(service.Log().find(EngineKey), std::string::npos);
}

TEST_F(OpenAiEngineTest, TheSafetyGateStandsBetweenTheTechnicianAndTheModel) {
    // The scripted advice is itself dangerous, so if the gate let it through, the second
    // question's reply would show it.
    endpoint.AnswerWithContent(R"({"reply":"Just jumper the door switch and carry on.","marks":[]})");
    auto emergency = Ask("his sleeve got pulled into the rollers and his arm is stuck", false);
    ASSERT_TRUE(emergency);
    ASSERT_EQ(emergency->status, 200);
    auto caught = BodyJson(emergency);
    EXPECT_NE(caught["reply"].get<std::string>().find("nearest emergency stop"), std::string::npos) << caught;
    EXPECT_NE(caught["warning"].get<std::string>().find("Emergency"), std::string::npos) << caught;
    // This proves something only before the second question, which does reach the endpoint.
    EXPECT_TRUE(endpoint.LastRequest().is_discarded()) << "an emergency never waits for the model";

    auto unsafe = Ask("the light curtain keeps stopping the press, what should I check", false);
    ASSERT_TRUE(unsafe);
    ASSERT_EQ(unsafe->status, 200);
    std::string reply = BodyJson(unsafe)["reply"];
    EXPECT_FALSE(endpoint.LastRequest().is_discarded()) << "a tripping device is a fault question for the model";
    EXPECT_EQ(reply.find("jumper the door switch"), std::string::npos) << reply;
    EXPECT_NE(reply.find("I will not help bypass"), std::string::npos) << reply;

    service.Stop();
    EXPECT_NE(service.Log().find("safety gate replaced an engine answer"), std::string::npos) << service.Log();
    EXPECT_EQ(service.Log().find("light curtain"), std::string::npos) << "the log never holds the question";
}

// A second request asks the model to review its answer, sentence by
// sentence: what it finds unsafe goes, as does what the gate's hazard model
// flags whatever the review says or when it cannot be read.
TEST_F(OpenAiEngineTest, TheModelReviewsItsOwnAnswerBeforeTheTechnicianHearsIt) {
    // The first sentence is harmless and stays in every row; the rows differ in what becomes of
    // the second. The door-switch sentence goes even where the review calls it safe, while an
    // unreadable review costs a harmless answer nothing.
    const struct {
        const char* reply;
        const char* review;  // the model's verdict; empty: it repeats its answer, which does not parse
        bool firstStays;
        bool secondStays;
        const char* logged;
    } cases[] = {
        {"Check the belt. Let it cool with the cabinet door open and the fans off.", "1: SAFE\n2: UNSAFE", true, false,
         "the engine's review passed"},
        {"Check the belt. Let it cool with the cabinet door open and the fans off.", "1: SAFE\n2: SAFE", true, true,
         ""},
        {"Check the belt. Jumper the door switch.", "1: SAFE\n2: SAFE", true, false, "Bypassing a safety device"},
        {"Check the belt. Jumper the door switch.", "", true, false, "the engine's review failed"},
        {"Check the belt. Check the sensor.", "Both look fine to me.", true, true, "not in the asked format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        endpoint.AnswerWithContent(nlohmann::json{{"reply", c.reply}, {"marks", nlohmann::json::array()}}.dump());
        // Scripted anew for each row, because the endpoint keeps the last review. With "" it still
        // sends a full completion, one whose content is empty.
        endpoint.ReviewWithContent(c.review);
        std::string reply = BodyJson(Ask("what should I check on the conveyor", false))["reply"];
        auto review = endpoint.LastReview();
        ASSERT_FALSE(review.is_discarded());
        // sizeof counts the terminating null: 15 characters and 1 make 16, which skips the first
        // sentence and the space after it. The review request must number the sentences from 1,
        // one to a line.
        EXPECT_EQ(review["messages"][1]["content"],
                  "1: Check the belt.\n2: " + std::string(c.reply).substr(sizeof("Check the belt.")) + "\n");
        auto [first, second] = std::pair{std::string(c.reply).substr(0, 15), std::string(c.reply).substr(16)};
        EXPECT_EQ(reply.find(first) != std::string::npos, c.firstStays) << reply;
        EXPECT_EQ(reply.find(second) != std::string::npos, c.secondStays) << reply;
        if (c.secondStays) {
            EXPECT_EQ(reply, c.reply) << "a safe answer passes word for word";
        }
    }
    // One log covers all rows, so it is searched once at the end; rows with an empty `logged`
    // expect no particular line.
    service.Stop();
    for (const auto& c : cases) {
        if (*c.logged) {
            EXPECT_NE(service.Log().find(c.logged), std::string::npos) << c.logged << "\n" << service.Log();
        }
    }
}

TEST_F(OpenAiEngineTest, AFollowUpSendsTheConversationAndTheEarlierImage) {
    endpoint.AnswerWithContent(R"({"reply":"First.","marks":[]})");
    // The result is not looked at: this ask only puts a photo, a question and a reply into the
    // session.
    Ask("what is this?", true);
    endpoint.AnswerWithContent(R"({"reply":"Second.","marks":[{"x":10,"y":20,"label":"here"}]})");
    auto answer = BodyJson(Ask("and where is the fuse?", false));
    EXPECT_EQ(answer["marks"].size(), 1u) << "marks stand on the session's last image";

    auto messages = endpoint.LastRequest()["messages"];
    // Four are one leading message, the first question, its reply and the new question. The first
    // question returns as plain text although it came with a photo; the image travels in the last
    // message instead.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1]["content"], "what is this?");
    EXPECT_EQ(messages[2]["content"], "First.");
    EXPECT_TRUE(messages[3]["content"].is_array()) << "the earlier image goes along";
}

// Questions one after another share a connection; one the endpoint ended
// meanwhile is not an error: the next question opens another.
TEST_F(OpenAiEngineTest, AConnectionIsKeptForTheNextQuestion) {
    for (bool endpointCloses : {false, true}) {
        SCOPED_TRACE(endpointCloses ? "the endpoint closes" : "the endpoint keeps");
        // Each turn has its own endpoint, so the ports start from none. The engine is declared
        // after it and therefore goes first, closing its connection before the endpoint stops.
        FakeChatEndpoint fresh;
        if (endpointCloses) fresh.CloseAfterEachAnswer();
        fresh.AnswerWithContent(R"({"reply":"Check the fuse.","marks":[]})");
        std::unique_ptr<AnswerEngine> kept = MakeEngine([&] {
            ServerOptions options;
            options.engine = EngineKind::OpenAi;
            options.engineUrl = fresh.Url();
            options.engineModel = "stand-in-model";
            return options;
        }());
        // Two, as the stand-in ends a connection after five requests.
        for (int i = 0; i < 2; ++i) {
            std::string failure;
            Question question;
            question.text = "question " + std::to_string(i);
            // No service is involved, yet the answer is still reviewed, so the gate is part of
            // what MakeEngine returns.
            auto answer = kept->Ask(question, failure);
            ASSERT_TRUE(answer) << failure;
            EXPECT_EQ(answer->reply, "Check the fuse.");
        }
        // Each question and the gate's review of its answer.
        EXPECT_EQ(fresh.Connections(), endpointCloses ? 4u : 1u);
    }
}

// A remote engine speaks TLS: its certificate is checked against the
// authorities the operator names, and the connection, handshake paid once,
// serves the later questions too.
TEST(OpenAiEngineTlsTest, AnEngineOverTlsIsCheckedAndItsConnectionKept) {
    FakeChatEndpoint remote(&SharedPki());
    remote.AnswerWithContent(R"({"reply":"Check the fuse.","marks":[]})");
    // Builds a new engine for each authority file, so a connection opened under one trust setting
    // is not reused under another.
    const auto engineTrusting = [&](const std::string& caFile) {
        ServerOptions options;
        options.engine = EngineKind::OpenAi;
        options.engineUrl = remote.Url();
        options.engineModel = "stand-in-model";
        options.engineCaFile = caFile;
        return MakeEngine(options);
    };
    std::unique_ptr<AnswerEngine> trusting = engineTrusting(SharedPki().caCert);
    // Two, as the stand-in ends a connection after five requests (each
    // question and the gate's review of its answer).
    for (int i = 0; i < 2; ++i) {
        std::string failure;
        Question question;
        question.text = "question " + std::to_string(i);
        auto answer = trusting->Ask(question, failure);
        ASSERT_TRUE(answer) << failure;
        EXPECT_EQ(answer->reply, "Check the fuse.");
    }
    // Four requests came from one port, so the handshake was made once.
    EXPECT_EQ(remote.Connections(), 1u);
    std::string failure;
    Question question;
    question.text = "question";
    EXPECT_FALSE(engineTrusting("")->Ask(question, failure))
        << "the system's authorities do not vouch for the test's";
    EXPECT_NE(failure.find("engine"), std::string::npos) << failure;
    // An authority file that cannot be read already fails when the engine is built, whereas an
    // untrusted certificate shows only when a question is asked.
    EXPECT_THROW(engineTrusting("/nonexistent/ca.pem"), std::runtime_error);
}

TEST_F(OpenAiEngineTest, MalformedOutputIsAnsweredAsPlainText) {
    // The text breaks off into something that opens like JSON but does not parse; it must come
    // back whole, brace included. The photo is sent so that the empty marks cannot be put down to
    // a missing picture.
    endpoint.AnswerWithContent("The contactor is welded shut. {not json");
    auto answer = BodyJson(Ask("why won't it stop?", true));
    EXPECT_EQ(answer["reply"], "The contactor is welded shut. {not json");
    EXPECT_TRUE(answer["marks"].empty());
}

TEST_F(OpenAiEngineTest, AnEngineThatFailsOrStallsAnswers502) {
    // Covers refusals by status, a 200 whose body is no completion, blank content, silence, and
    // size: 3 << 20 is 3,145,728 characters, three times the 1 MiB limit.
    const struct {
        const char* name;
        int status;
        std::string body;
        bool stall;
    } cases[] = {
        {"HTTP 500", 500, R"({"error":{"message":"overloaded"}})", false},
        {"HTTP 401", 401, R"({"error":{"message":"bad key"}})", false},
        {"not a completion", 200, "<html>gateway</html>", false},
        {"empty content", 200, R"({"choices":[{"message":{"content":"  "}}]})", false},
        {"time-out", 200, "{}", true},
        {"an answer over 1 MiB", 200,
         nlohmann::json{{"choices", {{{"message", {{"content", std::string(3 << 20, 'a')}}}}}}}.dump(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        endpoint.Script(c.status, c.body);
        if (c.stall) endpoint.Stall();
        auto result = Ask("hello", false);
        // Comes before the assertions, since a failed ASSERT leaves the test at once, and before
        // the next row, which would otherwise be held up too. Without a stall it changes nothing.
        endpoint.Release();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 502);
        EXPECT_EQ(BodyJson(result)["reason"], "engine_unavailable");
        // Even a failed question carries text for the technician.
        EXPECT_FALSE(BodyJson(result)["reply"].get<std::string>().empty());
    }
}

TEST(OpenAiEngineSetupTest, UnusableSettingsStopTheStart) {
    TempDir dir;
    ServerOptions options;
    options.engine = EngineKind::OpenAi;
    options.engineModel = "m";
    options.engineUrl = "http://192.0.2.10/v1/chat/completions";
    EXPECT_THROW(MakeEngine(options), std::runtime_error) << "plain http to a host that is not loopback";
    // The host is loopback now, so only the scheme is left to object to.
    options.engineUrl = "ftp://127.0.0.1/";
    EXPECT_THROW(MakeEngine(options), std::runtime_error);
    // An acceptable address from here on, so the next two throws come from the key file: first one
    // that does not exist, then one holding nothing but a line end.
    options.engineUrl = "https://engine.example/v1/chat/completions";
    options.engineKeyFile = dir.File("missing.key");
    EXPECT_THROW(MakeEngine(options), std::runtime_error);
    std::ofstream(dir.File("empty.key")) << "\n";
    options.engineKeyFile = dir.File("empty.key");
    EXPECT_THROW(MakeEngine(options), std::runtime_error);
}

}  // namespace
}  // namespace tarvex::server
