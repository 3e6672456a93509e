// A store that cannot write, what the app is told then, and what history
// keeps once a company's images reach their quota.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Admin.h"
#include "RecordingEngine.h"
#include "SmallDisk.h"
#include "TestService.h"
#include "store/History.h"
#include "store/Sessions.h"

namespace tarvex::server {
namespace {

constexpr const char* Session = "00112233445566778899aabbccddee01";

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

httplib::Result Ask(httplib::SSLClient& client, const std::string& key, const std::string& photo,
                    std::int64_t machine = 0) {
    httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""}, {"text", "motor hums", "", ""}};
    if (machine > 0) items.push_back({"historyMachineId", std::to_string(machine), "", ""});
    if (!photo.empty()) items.push_back({"photo", photo, "photo.jpg", "image/jpeg"});
    return client.Post("/api/ask", AppHeaders(key), items);
}

// The disk fills while the service runs: a real small file system where the
// test may mount one, else a size limit on the database.
TEST(StorageTest, AFullDiskAnswersStorageUnavailableAndRecoversWhenSpaceReturns) {
    SmallDisk disk(4 * 1024 * 1024);
    TestService service(ServiceSetup{.dbFolder = disk.Path()});
    std::string key = service.AddCompany("Acme", true);
    auto client = service.Client();
    ASSERT_EQ(Ask(*client, key, "")->status, 200);

    auto fill = [&] {
        if (disk.Mounted()) return disk.Fill();
        service.Db().With([](Connection& c) {
            Statement pages = c.Prepare("PRAGMA page_count");
            pages.Step();
            std::string limit = "PRAGMA max_page_count = " + std::to_string(pages.Int(0));
            c.Exec(limit.c_str());
        });
    };
    auto free = [&] {
        if (disk.Mounted()) return disk.Free();
        service.Db().With([](Connection& c) { c.Exec("PRAGMA max_page_count = 1073741823"); });
    };

    fill();
    std::string photo = FakeJpeg("full", 200 * 1024);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = Ask(*client, key, photo);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(BodyJson(refused)["reason"], "storage_unavailable");
        EXPECT_FALSE(BodyJson(refused)["reply"].get<std::string>().empty());
    }
    EXPECT_EQ(client->Get("/api/check", AppHeaders(key))->status, 200) << "reads still work";

    service.Clock().Advance(61);
    EXPECT_EQ(Ask(*client, key, photo)->status, 503);

    free();
    auto again = Ask(*client, key, photo);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    service.Stop();
    EXPECT_EQ(Occurrences(service.Log(), "storage unavailable"), 2u) << "once a minute at most:\n" << service.Log();
}

// A store that still reads but takes no writes fails every question: the
// health check says so, with the reason, until it writes again. The probe
// runs at most every couple of seconds, however often it is asked.
TEST(StorageTest, HealthIs503WithTheReasonWhileTheStoreTakesNoWrites) {
    if (TestsUsePostgres()) GTEST_SKIP() << "SQLite files";
    SmallDisk disk(4 * 1024 * 1024);
    TestService service(ServiceSetup{.dbFolder = disk.Path()});
    std::string key = service.AddCompany("Acme", true);
    auto client = service.Client();
    ASSERT_EQ(Ask(*client, key, FakeJpeg("first", 20000))->status, 200);
    ASSERT_EQ(client->Get("/healthz")->status, 200);

    // The image folder is gone, a file in its place (root may write any
    // folder, so a mode would not stop the test).
    const std::string images = service.DbPath() + "-images";
    std::filesystem::rename(images, images + ".away");
    std::ofstream(images) << "not a folder";
    EXPECT_EQ(client->Get("/healthz")->status, 200) << "the last result stands for a second or two";
    service.Clock().Advance(2);
    auto broken = client->Get("/healthz");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 503);
    EXPECT_EQ(BodyJson(broken)["reason"], "storage_unavailable");
    EXPECT_NE(BodyJson(broken)["message"].get<std::string>().find("image folder " + images), std::string::npos)
        << broken->body;
    EXPECT_EQ(Ask(*client, key, FakeJpeg("second", 20000))->status, 503) << "the questions fail as health says";

    std::filesystem::remove(images);
    std::filesystem::rename(images + ".away", images);
    service.Clock().Advance(2);
    EXPECT_EQ(client->Get("/healthz")->status, 200);

    if (disk.Mounted()) {
        disk.Fill();
        service.Clock().Advance(2);
        auto full = client->Get("/healthz");
        EXPECT_EQ(full->status, 503) << full->body;
        disk.Free();
        service.Clock().Advance(2);
        EXPECT_EQ(client->Get("/healthz")->status, 200);
    }
    service.Stop();
    EXPECT_EQ(Occurrences(service.Log(), "health check: the store does not take writes"), 1u)
        << "once a minute at most:\n"
        << service.Log();
}

// Another program (a backup, an operator's sqlite3 shell) holds the file's
// write lock: asks are told to try again once the store's timeout passes,
// reads go on, and writes work again once the lock goes.
TEST(StorageTest, AWriteLockHeldElsewhereAnswersStorageUnavailableWithinTheTimeout) {
    TestService service(ServiceSetup{.storeTimeoutSeconds = 1});
    std::string key = service.AddCompany("Acme", true);
    auto client = service.Client();
    ASSERT_EQ(Ask(*client, key, "")->status, 200);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(service.DbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto started = std::chrono::steady_clock::now();
    auto refused = Ask(*client, key, FakeJpeg("locked"));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    EXPECT_EQ(BodyJson(refused)["reason"], "storage_unavailable");
    EXPECT_FALSE(BodyJson(refused)["reply"].get<std::string>().empty());
    // The timeout and the engine's answer; a wait without a bound would
    // last as long as the lock.
    EXPECT_LT(took, 4.0);
    EXPECT_EQ(client->Get("/api/check", AppHeaders(key))->status, 200) << "reads do not wait for the writer";

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(Ask(*client, key, FakeJpeg("free"))->status, 200);
    service.Stop();
    EXPECT_NE(service.Log().find(service.DbPath()), std::string::npos) << "the note names the file:\n" << service.Log();
}

// The operator deletes a company's history while the service runs and one
// of its technicians is in the middle of a session: what the session holds
// (its image, its questions) goes too, and nothing of either is left in any
// file of the data folder. More than one batch of each is deleted.
TEST(StorageTest, DeleteHistoryOnALiveServiceLeavesNothingOfTheCompanyInAnyFile) {
    TempDir folder;
    TestService service(ServiceSetup{.dbFolder = folder.Path()});
    std::string key = service.AddCompany("Acme", true);
    std::int64_t machine = service.AddMachine("Acme", "Press 4");
    auto client = service.Client();
    httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""},
                                             {"text", "MARKER-TEXT-25 motor hums", "", ""},
                                             {"historyMachineId", std::to_string(machine), "", ""},
                                             {"photo", FakeJpeg("MARKER-IMAGE-25", 100 * 1024), "p.jpg", "image/jpeg"}};
    ASSERT_EQ(client->Post("/api/ask", AppHeaders(key), items)->status, 200);
    // A second image replaces the first in the session.
    items[3] = {"photo", FakeJpeg("MARKER-IMAGE-25 again", 100 * 1024), "p.jpg", "image/jpeg"};
    ASSERT_EQ(client->Post("/api/ask", AppHeaders(key), items)->status, 200);
    service.Db().InTransaction([&](Connection& c) {
        for (int i = 0; i < 2 * DeletionBatch; ++i) {
            char session[33];
            std::snprintf(session, sizeof session, "%032x", i);
            RecordExchange(c, 1, session, {"MARKER-TEXT-25", "a"}, std::nullopt, 1);
            SaveToHistory(c, machine, session, {"MARKER-TEXT-25", "a"}, std::nullopt, 1);
        }
    });

    std::ostringstream out;
    std::ostringstream err;
    int code = RunAdmin(
        {"delete-history", "Acme", "--db", service.DbPath()}, [](const char*) { return std::nullopt; }, service.Clock(),
        out, err);
    ASSERT_EQ(code, 0) << err.str();
    EXPECT_EQ(out.str(), "deleted " + std::to_string(2 * DeletionBatch + 2) + " history entries of Acme and ended " +
                             std::to_string(2 * DeletionBatch + 1) + " open sessions\n");

    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        if (!entry.is_regular_file()) continue;
        std::string bytes = ReadWholeFile(entry.path());
        EXPECT_EQ(bytes.find("MARKER-TEXT-25"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("MARKER-IMAGE-25"), std::string::npos) << entry.path();
    }
    auto machines = BodyJson(client->Get("/api/machines", AppHeaders(key)));
    EXPECT_EQ(machines["machines"][0]["items"], 0);
    ASSERT_EQ(client->Post("/api/ask", AppHeaders(key), items)->status, 200) << "the service goes on";
}

// An image replaced in a live session is gone from the disk: its file at
// once, and its key, which its row held, from the log within a second or
// so, when the store empties the log on its own.
// An image's key leads its file and never enters the database's files; once
// the image is replaced, no file holds the key any more.
TEST(StorageTest, AReplacedImagesKeyIsLeftInNoFile) {
    TempDir folder;
    TestService service(ServiceSetup{.dbFolder = folder.Path()});
    std::string key = service.AddCompany("Acme", false);
    auto client = service.Client();
    ASSERT_EQ(Ask(*client, key, FakeJpeg("first"))->status, 200);
    std::string name = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT name FROM images");
        return q.Step() ? q.Text(0) : std::string();
    });
    std::string file = ReadWholeFile(service.DbPath() + "-images/" + name);
    // After its mark and identity.
    ASSERT_GE(file.size(), 52u);
    const std::string firstKey = file.substr(20, 32);
    auto inDatabase = [&] {
        std::string path = service.DbPath();
        return (ReadWholeFile(path) + ReadWholeFile(path + "-wal")).find(firstKey) != std::string::npos;
    };
    EXPECT_FALSE(inDatabase());
    ASSERT_EQ(Ask(*client, key, FakeJpeg("second"))->status, 200);
    EXPECT_FALSE(inDatabase());
    EXPECT_EQ(ReadEveryFile(folder.Path()).find(firstKey), std::string::npos) << "the replaced image's file kept it";
}

TEST(StorageTest, OverTheQuotaHistoryIsSavedWithoutTheImageAndTheAnswerSaysSo) {
    std::string photo = FakeJpeg("quota", 40 * 1024);
    TestService service(ServiceSetup{.historyQuotaBytes = static_cast<std::int64_t>(photo.size() * 2 + 10)});
    std::string key = service.AddCompany("Acme", true, "Trial ends soon");
    std::int64_t machine = service.AddMachine("Acme", "Press 4");
    auto client = service.Client();

    std::vector<nlohmann::json> answers;
    for (int i = 0; i < 3; ++i) answers.push_back(BodyJson(Ask(*client, key, photo, machine)));
    for (const auto& answer : answers) EXPECT_EQ(answer["historySaved"], true);
    EXPECT_EQ(answers[1]["warning"], "Trial ends soon");
    std::string warning = answers[2]["warning"];
    EXPECT_EQ(warning.find("Trial ends soon"), 0u) << "the company's own warning stays";
    EXPECT_NE(warning.find("without its image"), std::string::npos) << warning;

    auto saved = service.Db().With([](Connection& c) {
        std::vector<bool> images;
        Statement q = c.Prepare("SELECT image_id IS NOT NULL FROM history_items ORDER BY id");
        while (q.Step()) images.push_back(q.Int(0) != 0);
        return images;
    });
    EXPECT_EQ(saved, (std::vector<bool>{true, true, false}));
    auto total = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT history_image_bytes FROM companies");
        q.Step();
        return q.Int(0);
    });
    EXPECT_EQ(total, static_cast<std::int64_t>(photo.size() * 2)) << "the image left out is not counted";

    // An image left out stays only while its session does; the entries
    // that kept the same photo share one image.
    ASSERT_EQ(Ask(*client, key, FakeJpeg("left out", 40 * 1024), machine)->status, 200);
    client->Post("/api/end", AppHeaders(key), httplib::Params{{"sessionId", Session}});
    auto images = service.Db().With([](Connection& c) {
        Statement q = c.Prepare("SELECT COUNT(*) FROM images");
        q.Step();
        return q.Int(0);
    });
    EXPECT_EQ(images, 1);
}

// An engine that says it never looks at images.
class TextOnlyEngine final : public AnswerEngine {
public:
    std::optional<Answer> Ask(const Question& question, std::string&) override {
        std::lock_guard lock(mutex);
        images.push_back(question.image + (question.imageIsNew ? "new" : ""));
        Answer answer;
        answer.reply = "ok";
        return answer;
    }
    bool LooksAtImages() const override { return false; }
    std::vector<std::string> Images() {
        std::lock_guard lock(mutex);
        return images;
    }

private:
    std::mutex mutex;
    std::vector<std::string> images;
};

TEST(StorageTest, ImagesAreReadOnlyForAnEngineThatLooksAtThem) {
    TextOnlyEngine engine;
    TestService service(ServiceSetup{.engine = &engine});
    std::string key = service.AddCompany("Acme", false);
    auto client = service.Client();
    std::string photo = FakeJpeg("earlier");
    ASSERT_EQ(Ask(*client, key, photo)->status, 200);
    ASSERT_EQ(Ask(*client, key, "")->status, 200);
    EXPECT_EQ(engine.Images(), (std::vector<std::string>{"new", ""}));
}

// Transactions that arrive together share one commit, yet each is kept or
// dropped on its own.
TEST(StorageTest, TransactionsThatMeetAtTheWriterSucceedOrFailEachOnItsOwn) {
    TempDir dir;
    Database db(dir.File("group.db"));
    db.With([](Connection& c) { c.Exec("CREATE TABLE t (writer INTEGER, n INTEGER)"); });
    constexpr int Writers = 8;
    constexpr int Each = 25;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            for (int n = 0; n < Each; ++n) {
                try {
                    db.InTransaction([&](Connection& c) {
                        Statement insert = c.Prepare("INSERT INTO t VALUES (?1, ?2)");
                        insert.Bind(1, std::int64_t{w}).Bind(2, std::int64_t{n}).Run();
                        if (n % 5 == 4) throw std::runtime_error("refused");
                    });
                } catch (const std::runtime_error&) {
                    ++refused;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused, Writers * Each / 5);
    auto kept = db.Read([](Connection& c) {
        Statement q = c.Prepare("SELECT COUNT(*), SUM(n % 5 = 4) FROM t");
        q.Step();
        return std::pair{q.Int(0), q.Int(1)};
    });
    EXPECT_EQ(kept.first, Writers * Each * 4 / 5);
    EXPECT_EQ(kept.second, 0) << "no refused transaction left a row";
}

}  // namespace
}  // namespace tarvex::server
