// What a session remembers, what history keeps, and what is gone once a
// session ends or lies idle.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "RecordingEngine.h"
#include "Sweeper.h"
#include "TestService.h"
#include "store/Images.h"

namespace tarvex::server {
namespace {

// Ask and End both send this one id, so successive asks in a test continue the same session until
// End or a sweep removes it.
constexpr const char* Session = "00112233445566778899aabbccddeeff";
// Put inside fake photos and later searched for in raw file bytes and in the log, so it has to be
// a string nothing else would write there.
constexpr const char* ImageMarker = "IMAGE-MARKER-5b1f0c";
constexpr const char* TextMarker = "question-marker-77d2";

class SessionTest : public ::testing::Test {
protected:
    // Declared before the service, which takes its address: members are destroyed in reverse
    // order, so the engine outlives the service that uses it. The key and the client come from the
    // service and so must follow it.
    RecordingEngine engine;
    TestService service{ServiceSetup{.engine = &engine}};
    std::string key = service.AddCompany("Acme", true);
    std::unique_ptr<httplib::SSLClient> client = service.Client();

    // Posts one multipart ask in the shared session. A machine of 0 leaves out historyMachineId
    // and an empty photo leaves out the photo part, so the same helper makes unsaved and text-only
    // asks. Threads pass a client of their own through via, so that their requests can overlap
    // instead of sharing the fixture's one client.
    httplib::Result Ask(const std::string& text, const std::string& photo = "", std::int64_t historyMachine = 0,
                        httplib::SSLClient* via = nullptr) {
        httplib::MultipartFormDataItems items = {
            {"sessionId", Session, "", ""}, {"machineId", "unknown", "", ""}, {"text", text, "", ""}};
        if (historyMachine > 0) items.push_back({"historyMachineId", std::to_string(historyMachine), "", ""});
        if (!photo.empty()) items.push_back({"photo", photo, "photo.jpg", "image/jpeg"});
        return (via ? *via : *client).Post("/api/ask", AppHeaders(key), items);
    }
    // The reply's "ended" tells whether there was a session to end, so calling this without one is
    // allowed.
    nlohmann::json End() {
        return BodyJson(client->Post("/api/end", AppHeaders(key), httplib::Params{{"sessionId", Session}}));
    }
    // The files are SQLite's to check; PostgreSQL's belong to its server.
    bool OnDisk() const { return !TestsUsePostgres(); }
    // Everything SQLite keeps on disk for the database, its images included.
    std::string DiskContent() { return ReadEveryFile(std::filesystem::path(service.DbPath()).parent_path().string()); }
    // The keys of the image files: while one is on disk its image can be
    // read back, and only then.
    std::vector<std::string> FileKeys() {
        // Rows without a file key are skipped, so the list may be empty; ExpectNoneOnDisk then
        // looks for the marker alone.
        return service.Db().With([](Connection& c) {
            std::vector<std::string> keys;
            Statement query = c.Prepare("SELECT file_key FROM images WHERE file_key IS NOT NULL");
            while (query.Step()) keys.push_back(query.Blob(0));
            return keys;
        });
    }
    // The keys must be collected with FileKeys while the images still exist: once their rows are
    // deleted, nothing tells which bytes to look for. Inside the loop, key is an image's key and
    // hides the fixture's company key.
    void ExpectNoneOnDisk(const std::vector<std::string>& keys) {
        std::string disk = DiskContent();
        for (const std::string& key : keys) EXPECT_EQ(disk.find(key), std::string::npos) << "an image's key";
        EXPECT_EQ(disk.find(ImageMarker), std::string::npos);
    }
    // Gives the first column of the first row, whatever the query selects, so it also reads single
    // values such as an image id. No row at all gives -1, which cannot be mistaken for a count of
    // 0.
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
    // The second ask sent no photo, so the image it carries can only come from the session. The
    // imageIsNew flag is what tells a remembered photo from one just sent.
    const Question& followUp = questions[1];
    ASSERT_EQ(followUp.earlier.size(), 1u);
    EXPECT_EQ(followUp.earlier[0].question, "what is this part?");
    EXPECT_EQ(followUp.earlier[0].reply, "First answer.");
    EXPECT_EQ(followUp.image, photo);
    EXPECT_FALSE(followUp.imageIsNew);
}

// The same photo again (a technician asking more about it) and a text-only
// follow-up store no image; a new photo replaces the last one.
TEST_F(SessionTest, AnUnchangedPhotoIsNotWrittenAgain) {
    // A snapshot of the stored images: row ids, and file names with their write times. Comparing
    // the times as well means that a file rewritten under its old name still counts as a change.
    struct Kept {
        std::vector<std::int64_t> ids;
        std::vector<std::pair<std::string, std::filesystem::file_time_type>> files;
        bool operator==(const Kept&) const = default;
    };
    auto kept = [&] {
        Kept now;
        service.Db().With([&](Connection& c) {
            Statement query = c.Prepare("SELECT id FROM images ORDER BY id");
            while (query.Step()) now.ids.push_back(query.Int(0));
        });
        // With an error code the iterator of a folder that does not exist is simply at its end
        // instead of throwing, which gives an empty list where images are not kept in files.
        std::error_code none;
        // Files come in no fixed order, which does not disturb the comparisons below because one
        // file at most is expected.
        for (const auto& file : std::filesystem::directory_iterator(service.DbPath() + "-images", none)) {
            if (file.path().filename().string()[0] != '.') {
                now.files.emplace_back(file.path().filename().string(), file.last_write_time());
            }
        }
        return now;
    };
    std::string photo = FakeJpeg(ImageMarker);
    ASSERT_EQ(Ask("what is this?", photo)->status, 200);
    Kept first = kept();
    ASSERT_EQ(first.ids.size(), 1u);
    EXPECT_EQ(first.files.size(), OnDisk() ? 1u : 0u);

    ASSERT_EQ(Ask("and this corner?", photo)->status, 200);
    ASSERT_EQ(Ask("and then?")->status, 200);
    EXPECT_EQ(kept(), first);
    EXPECT_EQ(engine.Questions().back().image, photo) << "the follow-up still sees it";

    ASSERT_EQ(Ask("and now?", FakeJpeg("another photo"))->status, 200);
    ASSERT_EQ(Ask("and here?")->status, 200);
    EXPECT_EQ(engine.Questions().back().image, FakeJpeg("another photo"));
    Kept replaced = kept();
    ASSERT_EQ(replaced.ids.size(), 1u);
    EXPECT_EQ(replaced.files.size(), first.files.size());
    // A new file for SQLite; PostgreSQL rewrites the image where it is.
    if (OnDisk()) {
        EXPECT_NE(replaced.ids, first.ids);
        EXPECT_NE(replaced.files, first.files);
    }
}

// Photos of every size replace one another, across the store's chunk size
// on PostgreSQL: each follow-up sees the last one whole, while history keeps
// the photo it saved. PostgreSQL rewrites the session's image in place
// unless history holds it.
TEST_F(SessionTest, AReplacedPhotoIsSeenWholeAndTheOneHistoryKeptStays) {
    std::int64_t machine = service.AddMachine("Acme", "Press 4");
    std::string saved = FakeJpeg(ImageMarker, 9000);
    ASSERT_EQ(BodyJson(Ask("saved", saved, machine))["historySaved"], true);
    // The fixture uses a single session id, so the table has one row and the query needs no
    // condition.
    auto sessionImage = [&] { return Count("SELECT image_id FROM sessions"); };
    std::int64_t savedId = sessionImage();
    std::vector<std::int64_t> ids;
    // The sizes go down and up again on purpose: a short photo after a long one would show bytes
    // left over from it, and a long one after a short one would show a missing tail.
    for (std::size_t padding : {20000u, 3794u, 100u, 41000u, 7597u}) {
        std::string photo = FakeJpeg("photo " + std::to_string(padding), padding);
        ASSERT_EQ(Ask("this one?", photo)->status, 200);
        ASSERT_EQ(Ask("and now?")->status, 200);
        EXPECT_EQ(engine.Questions().back().image, photo) << padding;
        ids.push_back(sessionImage());
    }
    EXPECT_NE(ids.front(), savedId) << "history's image is not rewritten";
    // One row is history's, the other the session's latest photo, so four of the five replacements
    // have left no row behind.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM images"), 2);
    if (!OnDisk()) {
        // Five ids collapse to one: the row made for the first replacement, when history held the
        // old one, was used again by the other four.
        EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), 1u) << "rewritten in place";
        // Adding 3799 before dividing by 3800 rounds up: 7600 bytes make 2 chunks and 7601 make 3.
        // Chunks left over from the much longer photo before this one would raise the count.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM image_chunks WHERE image_id = (SELECT image_id FROM sessions)"),
                  (FakeJpeg("photo 7597", 7597).size() + 3799) / 3800);
    }
    // Only the first ask named a machine, so history has a single entry and the query needs no
    // order.
    auto history = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT image_id FROM history_items");
        q.Step();
        return *FindImageRow(c, q.Int(0));
    });
    EXPECT_EQ(service.Db().ImageBytes(history), saved);
}

// Two asks bring the same photo at once, each prepared before the other was
// kept. In a session that exists the image is kept once, for the session
// and both history entries; in a new one neither ask's image is left behind
// unreferenced.
TEST_F(SessionTest, APhotoTwoAsksBringAtOnceIsKeptOnce) {
    struct Case {
        bool sessionExists;
        bool toHistory;
    };
    // The case with history has to come last: its entries keep their image after End, which would
    // upset the count of one image in a later round.
    for (Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.sessionExists ? "existing session" : "new session");
        // Drops the session of the round before together with its image, so that each round counts
        // from zero. In the first round there is nothing to end.
        End();
        std::int64_t machine = c.toHistory ? service.AddMachine("Acme", "Press 4") : 0;
        if (c.sessionExists) {
            ASSERT_EQ(Ask("hello")->status, 200);
        }
        std::string photo = FakeJpeg(ImageMarker);
        std::vector<std::unique_ptr<httplib::SSLClient>> clients;
        std::vector<std::thread> asks;
        int asked = static_cast<int>(engine.Questions().size());
        // Held before the threads start, so that neither ask can get its answer, and be kept,
        // before the other has been prepared.
        engine.Hold();
        for (const char* text : {"what is this?", "and this?"}) {
            clients.push_back(service.Client());
            // The text and the client pointer are captured by value because the loop moves on
            // while the thread runs. The pointer stays valid when the vector grows, since only the
            // owning unique_ptr moves.
            asks.emplace_back([&, text, via = clients.back().get()] {
                auto result = Ask(text, photo, machine, via);
                EXPECT_TRUE(result && result->status == 200);
            });
        }
        // The engine counts questions over the whole test, hence the offset: the second round
        // starts with 3 recorded, two from the first round and "hello", and waits for 5. This is
        // an EXPECT because leaving the test here would destroy threads not yet joined, which ends
        // the whole program.
        EXPECT_TRUE(engine.WaitForQuestions(asked + 2));
        engine.Release();
        for (auto& ask : asks) ask.join();

        EXPECT_EQ(Count("SELECT COUNT(*) FROM images"), 1);
        if (c.toHistory) {
            EXPECT_EQ(Count("SELECT COUNT(DISTINCT image_id) FROM history_items"), 1);
        }
        if (OnDisk()) {
            std::size_t files = 0;
            for (const auto& file : std::filesystem::directory_iterator(service.DbPath() + "-images")) {
                files += file.path().filename().string()[0] != '.';
            }
            EXPECT_EQ(files, 1u) << "the second copy is removed";
        }
    }
}

TEST_F(SessionTest, ASessionKeepsOnlyItsRecentExchanges) {
    // Three more than are kept, numbered from 0 to KeptExchanges + 2. When "last" arrives,
    // questions 0, 1 and 2 have been dropped, and since the list runs from oldest to newest, its
    // back is the one asked just before.
    for (int i = 0; i < KeptExchanges + 3; ++i) ASSERT_EQ(Ask("question " + std::to_string(i))->status, 200);
    ASSERT_EQ(Ask("last")->status, 200);
    auto earlier = engine.Questions().back().earlier;
    ASSERT_EQ(earlier.size(), static_cast<std::size_t>(KeptExchanges));
    EXPECT_EQ(earlier.back().question, "question " + std::to_string(KeptExchanges + 2));
}

TEST_F(SessionTest, EndingASessionLeavesNoTraceOfItOnDisk) {
    ASSERT_EQ(Ask(TextMarker, FakeJpeg(ImageMarker, 20000))->status, 200);
    std::vector<std::string> keys = FileKeys();
    if (OnDisk()) {
        ASSERT_EQ(keys.size(), 1u);
        std::string disk = DiskContent();
        ASSERT_NE(disk.find(keys[0]), std::string::npos) << "the test must be able to see the image's key";
        EXPECT_EQ(disk.find(ImageMarker), std::string::npos) << "an image is never on disk in the clear";
    }

    EXPECT_EQ(End()["ended"], true);
    if (OnDisk()) {
        ExpectNoneOnDisk(keys);
        EXPECT_EQ(DiskContent().find(TextMarker), std::string::npos);
    }
    // These counts hold for both databases; on PostgreSQL they are the only check that the rows
    // are gone.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM session_exchanges"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM images"), 0);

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
    // Same session, but no machine named: saving is decided for each ask, not once for the
    // session.
    auto notSaved = BodyJson(Ask("and without a machine?"));
    EXPECT_EQ(notSaved["historySaved"], false);
    End();

    EXPECT_EQ(Count("SELECT COUNT(*) FROM history_items"), 1);
    // Read after End, so the image and the question can only come from what history itself holds.
    auto [row, question] = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT image_id, question FROM history_items");
        q.Step();
        return std::pair{*FindImageRow(c, q.Int(0)), q.Text(1)};
    });
    EXPECT_EQ(service.Db().ImageBytes(row), FakeJpeg(ImageMarker));
    EXPECT_EQ(question, TextMarker);
    auto listed = BodyJson(client->Get("/api/machines", AppHeaders(key)))["machines"][0];
    EXPECT_EQ(listed["items"], 1);
    EXPECT_EQ(listed["lastUsedUtc"], FormatUtc(service.Clock().NowSeconds()));
}

TEST_F(SessionTest, NothingIsSavedWhileTheCompanyHasHistoryOff) {
    std::string offKey = service.AddCompany("No History Co", false);
    // The machine belongs to the same company, so the refusal to save comes from the company's
    // setting and not from a machine it does not own.
    std::int64_t machine = service.AddMachine("No History Co", "Lathe");
    httplib::Params form = {{"sessionId", Session}, {"text", "hello"}, {"historyMachineId", std::to_string(machine)}};
    auto answer = BodyJson(client->Post("/api/ask", AppHeaders(offKey), form));
    EXPECT_EQ(answer["historySaved"], false);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM history_items"), 0);
}

TEST_F(SessionTest, AnIdleSessionIsSweptAfterADay) {
    ASSERT_EQ(Ask("first", FakeJpeg(ImageMarker))->status, 200);
    std::vector<std::string> keys = FileKeys();
    // The clock is moved by hand, so nothing really waits. A session idle for exactly the limit
    // stays and one second more removes it, so the sweep's comparison has to be strict.
    service.Clock().Advance(SessionIdleSeconds);
    EXPECT_EQ(Sweep(service.Db(), service.Clock().NowSeconds()).sessions, 0) << "exactly a day idle is kept";
    ASSERT_EQ(Ask("second")->status, 200);  // activity restarts the day

    service.Clock().Advance(SessionIdleSeconds + 1);
    EXPECT_EQ(Sweep(service.Db(), service.Clock().NowSeconds()).sessions, 1);
    if (OnDisk()) ExpectNoneOnDisk(keys);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM images"), 0);
    ASSERT_EQ(Ask("third")->status, 200);
    EXPECT_TRUE(engine.Questions().back().earlier.empty());
}

TEST_F(SessionTest, AnswersCarryMarksAndTheCompanyWarning) {
    std::string warnedKey = service.AddCompany("Warned Co", false, "Account expires Friday");
    engine.SetAnswer({"Check the terminal.", {{125.5, 900, "L1 terminal"}}, 0, "", ""});
    httplib::Params form = {{"sessionId", Session}, {"text", "which one?"}};
    auto answer = BodyJson(client->Post("/api/ask", AppHeaders(warnedKey), form));
    // The whole reply is compared, so a missing or additional field fails too. The extra braces
    // around the mark make it an array holding one object.
    EXPECT_EQ(answer, (nlohmann::json{{"reply", "Check the terminal."},
                                      {"marks", {{{"x", 125.5}, {"y", 900.0}, {"label", "L1 terminal"}}}},
                                      {"warning", "Account expires Friday"},
                                      {"historySaved", false}}));

    // An emergency notice from the engine outranks the company's warning.
    engine.SetAnswer({"Call for help.", {}, 0, "Emergency: fire or smoke.", ""});
    answer = BodyJson(client->Post("/api/ask", AppHeaders(warnedKey), form));
    // An exact match: the notice takes the place of the company's warning and is not joined to it.
    EXPECT_EQ(answer["warning"], "Emergency: fire or smoke.");
}

TEST_F(SessionTest, AnEngineFailureIsRefusedAndKeepsNothing) {
    engine.SetFailing(true);
    auto result = Ask(TextMarker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 502);
    EXPECT_EQ(BodyJson(result)["reason"], "engine_unavailable");
    // A refusal carries text for the user beside the machine-readable reason.
    EXPECT_FALSE(BodyJson(result)["reply"].get<std::string>().empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM session_exchanges"), 0);
}

TEST_F(SessionTest, QuestionsAndDevicesAreCountedButNotKept) {
    ASSERT_EQ(Ask("one")->status, 200);
    ASSERT_EQ(Ask("two")->status, 200);
    // Reads the stored counter of one device rather than counting rows; had the device no row, the
    // result would be -1.
    EXPECT_EQ(Count("SELECT questions FROM device_usage WHERE device_id = 'device-1-commercial'"), 2);
}

// Asks of one session that race each other, each with the photo the
// session holds or with the other one: an ask may find the session's image
// just as another replaces it and lets it go. Every ask is still answered.
TEST_F(SessionTest, RacingAsksThatSwapTheSessionsPhotoAreAllAnswered) {
    const std::string photos[] = {FakeJpeg("photo one"), FakeJpeg("photo two")};
    ASSERT_EQ(Ask("first", photos[0])->status, 200);
    constexpr int Askers = 4;
    // One slot for each thread, so the counts need no lock; they are read only after every thread
    // has been joined.
    std::vector<int> failed(Askers, 0);
    std::vector<std::thread> askers;
    for (int t = 0; t < Askers; ++t) {
        askers.emplace_back([&, t] {
            auto own = service.Client();
            for (int i = 0; i < 25; ++i) {
                // Each asker sends a photo twice, then swaps: asker 0 sends photos 0, 0, 1, 1, 0
                // and so on, while asker 1 starts with 1, 1, 0, 0. So at any point neighbouring
                // askers tend to pull the session towards different photos.
                auto result = Ask("again", photos[(t + i / 2) % 2], 0, own.get());
                if (!result || result->status != 200) ++failed[t];
            }
        });
    }
    for (std::thread& asker : askers) asker.join();
    EXPECT_EQ(failed, std::vector<int>(Askers, 0));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM images"), 1) << "only the session's last photo stays";
}

TEST_F(SessionTest, ASlowAnswerHoldsUpNoOtherRequest) {
    engine.Hold();
    std::thread slow([&] { Ask("slow question"); });
    ASSERT_TRUE(engine.WaitForQuestions(1));

    auto other = service.Client();
    // Both requests run while the slow question is still held in the engine, so they can only
    // finish if they do not wait for it.
    auto check = other->Get("/api/check", AppHeaders(key));
    auto machine = other->Post("/api/machines", AppHeaders(key), httplib::Params{{"name", "Mixer"}});
    // Released and joined before the answers are checked, because a failed ASSERT leaves the test
    // at once and the thread must be finished by then.
    engine.Release();
    slow.join();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 200);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->status, 201);
}

TEST_F(SessionTest, TheLogNamesRequestsButNoKeyOrContent) {
    ASSERT_EQ(Ask(TextMarker, FakeJpeg(ImageMarker))->status, 200);
    // With the service stopped, no request is still adding lines when the log is read.
    service.Stop();
    std::string log = service.Log();
    // Checked first to show that the request was logged at all; an empty log would pass the three
    // searches below.
    EXPECT_NE(log.find("POST /api/ask 200"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find(ImageMarker), std::string::npos);
    EXPECT_EQ(log.find(TextMarker), std::string::npos);
}

}  // namespace
}  // namespace tarvex::server
