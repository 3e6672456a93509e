// What a session remembers, what history keeps, and what is gone once a
// session ends or lies idle.

#include <gtest/gtest.h>

#include "RecordingEngine.h"
#include "Sweeper.h"
#include "TestService.h"

namespace tarvex::server {
namespace {

constexpr const char* Session = "00112233445566778899aabbccddeeff";
constexpr const char* ImageMarker = "IMAGE-MARKER-5b1f0c";
constexpr const char* TextMarker = "question-marker-77d2";

class SessionTest : public ::testing::Test {
protected:
    RecordingEngine engine;
    TestService service{ServiceSetup{.engine = &engine}};
    std::string key = service.AddCompany("Acme", true);
    std::unique_ptr<httplib::SSLClient> client = service.Client();

    httplib::Result Ask(const std::string& text, const std::string& photo = "", std::int64_t historyMachine = 0) {
        httplib::MultipartFormDataItems items = {
            {"sessionId", Session, "", ""}, {"machineId", "unknown", "", ""}, {"text", text, "", ""}};
        if (historyMachine > 0) items.push_back({"historyMachineId", std::to_string(historyMachine), "", ""});
        if (!photo.empty()) items.push_back({"photo", photo, "photo.jpg", "image/jpeg"});
        return client->Post("/api/ask", AppHeaders(key), items);
    }
    nlohmann::json End() {
        return BodyJson(client->Post("/api/end", AppHeaders(key), httplib::Params{{"sessionId", Session}}));
    }
    // Everything SQLite keeps on disk for the database.
    std::string DiskContent() { return ReadWholeFile(service.DbPath()) + ReadWholeFile(service.DbPath() + "-wal"); }
    std::int64_t Count(const char* sql) {
        return service.Db().With([&](Connection& c) {
            Statement query = c.Prepare(sql);
            return query.Step() ? query.Int(0) : -1;
        });
    }
};

TEST_F(SessionTest, AFollowUpGetsTheEarlierExchangesAndTheLastImage) {
    std::string photo = FakeJpeg(ImageMarker);
    engine.SetAnswer({"First answer.", {}, 0, "", ""});
    ASSERT_EQ(Ask("what is this part?", photo)->status, 200);
    engine.SetAnswer({"Second answer.", {}, 0, "", ""});
    ASSERT_EQ(Ask("and what next?")->status, 200);

    auto questions = engine.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(questions[0].earlier.empty());
    EXPECT_TRUE(questions[0].imageIsNew);
    const Question& followUp = questions[1];
    ASSERT_EQ(followUp.earlier.size(), 1u);
    EXPECT_EQ(followUp.earlier[0].question, "what is this part?");
    EXPECT_EQ(followUp.earlier[0].reply, "First answer.");
    EXPECT_EQ(followUp.image, photo);
    EXPECT_FALSE(followUp.imageIsNew);
}

TEST_F(SessionTest, ASessionKeepsOnlyItsRecentExchanges) {
    for (int i = 0; i < KeptExchanges + 3; ++i) ASSERT_EQ(Ask("question " + std::to_string(i))->status, 200);
    ASSERT_EQ(Ask("last")->status, 200);
    auto earlier = engine.Questions().back().earlier;
    ASSERT_EQ(earlier.size(), static_cast<std::size_t>(KeptExchanges));
    EXPECT_EQ(earlier.back().question, "question " + std::to_string(KeptExchanges + 2));
}

TEST_F(SessionTest, EndingASessionLeavesNoTraceOfItOnDisk) {
    // The files are SQLite's to check; PostgreSQL's belong to its server.
    bool onDisk = !TestsUsePostgres();
    ASSERT_EQ(Ask(TextMarker, FakeJpeg(ImageMarker, 20000))->status, 200);
    if (onDisk) {
        ASSERT_NE(DiskContent().find(ImageMarker), std::string::npos) << "the test must be able to see the image";
    }

    EXPECT_EQ(End()["ended"], true);
    if (onDisk) {
        std::string disk = DiskContent();
        EXPECT_EQ(disk.find(ImageMarker), std::string::npos);
        EXPECT_EQ(disk.find(TextMarker), std::string::npos);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM session_exchanges"), 0);

    ASSERT_EQ(Ask("a new question")->status, 200);
    EXPECT_TRUE(engine.Questions().back().earlier.empty());
    EXPECT_TRUE(engine.Questions().back().image.empty());
    EXPECT_EQ(End()["ended"], true);
    EXPECT_EQ(End()["ended"], false) << "ending twice is harmless";
}

TEST_F(SessionTest, HistoryKeepsTheExchangeAndImageAfterTheSessionEnds) {
    std::int64_t machine = service.AddMachine("Acme", "Press 4");
    auto saved = BodyJson(Ask(TextMarker, FakeJpeg(ImageMarker), machine));
    EXPECT_EQ(saved["historySaved"], true);
    auto notSaved = BodyJson(Ask("and without a machine?"));
    EXPECT_EQ(notSaved["historySaved"], false);
    End();

    EXPECT_EQ(Count("SELECT COUNT(*) FROM history_items"), 1);
    auto image = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT image, question FROM history_items");
        q.Step();
        return q.Blob(0) + "|" + q.Text(1);
    });
    EXPECT_EQ(image, FakeJpeg(ImageMarker) + "|" + TextMarker);
    auto listed = BodyJson(client->Get("/api/machines", AppHeaders(key)))["machines"][0];
    EXPECT_EQ(listed["items"], 1);
    EXPECT_EQ(listed["lastUsedUtc"], FormatUtc(service.Clock().NowSeconds()));
}

TEST_F(SessionTest, NothingIsSavedWhileTheCompanyHasHistoryOff) {
    std::string offKey = service.AddCompany("No History Co", false);
    std::int64_t machine = service.AddMachine("No History Co", "Lathe");
    httplib::Params form = {{"sessionId", Session}, {"text", "hello"}, {"historyMachineId", std::to_string(machine)}};
    auto answer = BodyJson(client->Post("/api/ask", AppHeaders(offKey), form));
    EXPECT_EQ(answer["historySaved"], false);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM history_items"), 0);
}

TEST_F(SessionTest, AnIdleSessionIsSweptAfterADay) {
    ASSERT_EQ(Ask("first", FakeJpeg(ImageMarker))->status, 200);
    service.Clock().Advance(SessionIdleSeconds);
    EXPECT_EQ(Sweep(service.Db(), service.Clock().NowSeconds()).sessions, 0) << "exactly a day idle is kept";
    ASSERT_EQ(Ask("second")->status, 200);  // activity restarts the day

    service.Clock().Advance(SessionIdleSeconds + 1);
    EXPECT_EQ(Sweep(service.Db(), service.Clock().NowSeconds()).sessions, 1);
    EXPECT_EQ(DiskContent().find(ImageMarker), std::string::npos);
    ASSERT_EQ(Ask("third")->status, 200);
    EXPECT_TRUE(engine.Questions().back().earlier.empty());
}

TEST_F(SessionTest, AnswersCarryMarksAndTheCompanyWarning) {
    std::string warnedKey = service.AddCompany("Warned Co", false, "Account expires Friday");
    engine.SetAnswer({"Check the terminal.", {{125.5, 900, "L1 terminal"}}, 0, "", ""});
    httplib::Params form = {{"sessionId", Session}, {"text", "which one?"}};
    auto answer = BodyJson(client->Post("/api/ask", AppHeaders(warnedKey), form));
    EXPECT_EQ(answer, (nlohmann::json{{"reply", "Check the terminal."},
                                      {"marks", {{{"x", 125.5}, {"y", 900.0}, {"label", "L1 terminal"}}}},
                                      {"warning", "Account expires Friday"},
                                      {"historySaved", false}}));

    // An emergency notice from the engine outranks the company's warning.
    engine.SetAnswer({"Call for help.", {}, 0, "Emergency: fire or smoke.", ""});
    answer = BodyJson(client->Post("/api/ask", AppHeaders(warnedKey), form));
    EXPECT_EQ(answer["warning"], "Emergency: fire or smoke.");
}

TEST_F(SessionTest, AnEngineFailureIsRefusedAndKeepsNothing) {
    engine.SetFailing(true);
    auto result = Ask(TextMarker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 502);
    EXPECT_EQ(BodyJson(result)["reason"], "engine_unavailable");
    EXPECT_FALSE(BodyJson(result)["reply"].get<std::string>().empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM session_exchanges"), 0);
}

TEST_F(SessionTest, QuestionsAndDevicesAreCountedButNotKept) {
    ASSERT_EQ(Ask("one")->status, 200);
    ASSERT_EQ(Ask("two")->status, 200);
    EXPECT_EQ(Count("SELECT questions FROM device_usage WHERE device_id = 'device-1-commercial'"), 2);
}

TEST_F(SessionTest, ASlowAnswerHoldsUpNoOtherRequest) {
    engine.Hold();
    std::thread slow([&] { Ask("slow question"); });
    ASSERT_TRUE(engine.WaitForQuestions(1));

    auto other = service.Client();
    auto check = other->Get("/api/check", AppHeaders(key));
    auto machine = other->Post("/api/machines", AppHeaders(key), httplib::Params{{"name", "Mixer"}});
    engine.Release();
    slow.join();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 200);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->status, 201);
}

TEST_F(SessionTest, TheLogNamesRequestsButNoKeyOrContent) {
    ASSERT_EQ(Ask(TextMarker, FakeJpeg(ImageMarker))->status, 200);
    service.Stop();
    std::string log = service.Log();
    EXPECT_NE(log.find("POST /api/ask 200"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find(ImageMarker), std::string::npos);
    EXPECT_EQ(log.find(TextMarker), std::string::npos);
}

}  // namespace
}  // namespace tarvex::server
