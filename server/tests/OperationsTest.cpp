// What an operator's tools see: the health check a balancer asks, and the
// metrics page read by Prometheus' own parser.

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "Admin.h"
#include "TestService.h"

namespace tarvex::server {
namespace {

// Checks the service from the operator's side: the health check, the metrics page, and backup with
// restore. The metrics case sends a known mix of requests, scrapes the page over loopback, runs it
// through promtool and a separate parser, and compares the parsed lines with the counts that mix
// must give. The backup case runs the admin commands in process while other threads keep writing
// to the same store, then checks the copy's rows against the answers counted around it. Restore is
// refused while the service runs, so the service has to be destroyed first.
constexpr const char* Session = "00112233445566778899aabbccddee01";

// Names a machine so that the answer goes into its history. Without a photo the part is left out
// entirely rather than sent empty.
httplib::Result Ask(httplib::SSLClient& client, const std::string& key, std::int64_t machine,
                    const std::string& photo = "") {
    httplib::MultipartFormDataItems items = {{"sessionId", Session, "", ""},
                                             {"text", "the motor will not start", "", ""},
                                             {"historyMachineId", std::to_string(machine), "", ""}};
    if (!photo.empty()) items.push_back({"photo", photo, "photo.jpg", "image/jpeg"});
    return client.Post("/api/ask", AppHeaders(key), items);
}

// The page as the parser read it: one "name{label=value,...} number" a line.
std::string ParsedMetrics(const TestService& service, const TempDir& dir) {
    httplib::Client scraper("127.0.0.1", service.MetricsPort());
    auto page = scraper.Get("/metrics");
    if (!page || page->status != 200) return "no page";
    std::string file = dir.File("metrics.txt");
    // The temporary stream is closed at the end of this statement, so the whole page is on disk
    // before promtool reads it.
    std::ofstream(file) << page->body;
    // Prometheus' own linter: names, types, help and units as it wants them.
    std::string lint;
    // popen reads standard output only; 2>&1 brings the linter's complaints along. The path goes
    // to the shell unquoted, so the temporary folder's name must hold no spaces.
    FILE* promtool = popen(("promtool check metrics < " + file + " 2>&1").c_str(), "r");
    char text[4096];
    while (promtool && fgets(text, sizeof text, promtool)) lint += text;
    // pclose waits for the command and returns its status, which is nonzero both for a complaint
    // and when the shell cannot find promtool. It is not reached with a null stream.
    if (!promtool || pclose(promtool) != 0) return "promtool check metrics failed: " + lint;
    std::string command = std::string(TARVEX_READ_METRICS) + " " + file + " 2>&1";
    std::string parsed;
    FILE* out = popen(command.c_str(), "r");
    char line[4096];
    while (out && fgets(line, sizeof line, out)) parsed += line;
    int status = out ? pclose(out) : -1;
    return status == 0 ? parsed : "parser failed: " + parsed;
}

TEST(HealthTest, AnswersWithoutAKeyWhileTheStoreIsReachable) {
    TestService service;
    auto health = service.Client()->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(BodyJson(health)["status"], "ok");
    EXPECT_EQ(service.Client()->Post("/healthz")->status, 404) << "only GET is the health check";
}

TEST(MetricsTest, ThePageCountsRequestsConnectionsAndHistoryPerCompany) {
    TempDir dir;
    TestService service(ServiceSetup{.metrics = true});
    // A name with the characters a label must escape.
    std::string key = service.AddCompany("Acme \"North\" \\ Works", true);
    service.AddCompany("Beta", false);
    std::int64_t press = service.AddMachine("Acme \"North\" \\ Works", "Press 4");
    auto client = service.Client();
    client->set_keep_alive(true);  // still open when the page is read
    // Of the four asks three are answered and one is refused, so the route's duration count is 4
    // while the engine's and the history's are 3. All go over one connection, which is why one is
    // open when the page is read.
    ASSERT_EQ(Ask(*client, key, press, FakeJpeg("m", 1000))->status, 200);
    ASSERT_EQ(Ask(*client, key, press)->status, 200);
    // Large enough to be kept in a temporary file while it arrives.
    const std::string large = FakeJpeg("large", 3 * 1024 * 1024);
    ASSERT_EQ(Ask(*client, key, press, large)->status, 200);
    ASSERT_EQ(Ask(*client, "0000", press)->status, 401);
    // Unknown paths are counted under "other" rather than under a label of their own.
    ASSERT_EQ(client->Get("/no/such/page")->status, 404);

    const std::string metrics = ParsedMetrics(service, dir);
    // Each line ends in a newline, so an expected 3 does not match 30. The company's name has its
    // plain quotes and backslash again, as the parser undoes the escaping.
    for (const std::string& expected : std::vector<std::string>{
             "tarvex_requests_total{route=/api/ask,status=200} 3\n",
             "tarvex_requests_total{route=/api/ask,status=401} 1\n",
             "tarvex_requests_total{route=other,status=404} 1\n",
             "tarvex_request_duration_seconds_count{route=/api/ask} 4\n",
             "tarvex_request_duration_seconds_bucket{le=+Inf,route=/api/ask} 4\n",
             "tarvex_engine_answer_seconds_count{} 3\n",
             "tarvex_uploads_spooled_total{} 1\n",
             "tarvex_store_errors_total{kind=busy} 0\n",
             "tarvex_store_errors_total{kind=full} 0\n",
             "tarvex_store_errors_total{kind=permission} 0\n",
             "tarvex_store_errors_total{kind=timeout} 0\n",
             "tarvex_engine_failures_total{kind=timeout} 0\n",
             "tarvex_connections_refused_total{} 0\n",
             "tarvex_connection_timeouts_total{stage=silent} 0\n",
             "tarvex_connection_timeouts_total{stage=tls} 0\n",
             "tarvex_connections_open{} 1\n",
             "tarvex_request_queue{} 0\n",
             "tarvex_commit_queue{} 0\n",
             "tarvex_body_memory_bytes{state=in_use} 0\n",
             "tarvex_body_memory_bytes{state=waiting} 0\n",
             // Its photos are no pictures, refused before they wait for a reader.
             "tarvex_photo_readers{state=reading} 0\n",
             "tarvex_photo_queue{} 0\n",
             "tarvex_photo_queue_wait_seconds_count{} 0\n",
             "tarvex_photo_queue_timeouts_total{} 0\n",
             "tarvex_photo_pixels{} 0\n",
             "tarvex_photo_reader_pixels_limit{} 4e+06\n",
             "tarvex_build_info{commit=abc1234,version=1.2.3} 1\n",
             // By id, which a rename keeps; the name only in the info.
             "tarvex_company_info{company_id=1,name=Acme \"North\" \\ Works} 1\n",
             "tarvex_company_info{company_id=2,name=Beta} 1\n",
             "tarvex_history_items{company_id=1} 3\n",
             "tarvex_history_items{company_id=2} 0\n",
         }) {
        EXPECT_NE(metrics.find(expected), std::string::npos) << expected << "in\n" << metrics;
    }
    // The leading newline ties the name to the start of a line, and the 2 skips that newline and
    // the space. A missing figure gives -1, which fails the checks below.
    auto value = [&](const std::string& name) {
        auto at = metrics.find("\n" + name + " ");
        return at == std::string::npos ? -1.0 : std::stod(metrics.substr(at + name.size() + 2));
    };
    // The parser prints six significant digits.
    const double images = static_cast<double>(FakeJpeg("m", 1000).size() + large.size());
    EXPECT_NEAR(value("tarvex_history_image_bytes{company_id=1}"), images, images * 1e-5);
    // Greater than the photo alone, because the spooled body also holds the other parts and the
    // multipart framing.
    EXPECT_GT(value("tarvex_upload_spooled_bytes_total{}"), static_cast<double>(large.size()));
    cpu_set_t cores;
    // Counts the cores this process is allowed to run on, which can be fewer than the machine has.
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    EXPECT_EQ(value("tarvex_photo_readers{state=free}"), CPU_COUNT(&cores)) << "a reader per core it may use";
    // Figures that only have to be there and sound.
    for (const char* name : {"process_cpu_seconds_total{}", "process_resident_memory_bytes{}", "process_open_fds{}",
                             "process_start_time_seconds{}", "tarvex_store_seconds_count{}"}) {
        EXPECT_GT(value(name), 0) << name << " in\n" << metrics;
    }
}

struct AdminOutcome {
    int code;
    std::string out;
    std::string err;
};

// Runs the command in this process and keeps its output. The callback has no value for whatever it
// is asked, so the command works from `args` alone.
AdminOutcome Admin(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    FakeUtcClock clock;
    int code = RunAdmin(
        args, [](const char*) { return std::nullopt; }, clock, out, err);
    return {code, out.str(), err.str()};
}

// Opens the store for this one query; -1 stands for no row, which a real count cannot be.
std::int64_t Count(const std::string& file, const char* sql) {
    auto db = OpenStore(file);
    return db->Read([&](Connection& c) {
        Statement query = c.Prepare(sql);
        return query.Step() ? query.Int(0) : -1;
    });
}

// Technicians keep asking, with photos, while the operator backs up; the
// copy is a sound store holding a moment of that traffic, and it comes back
// with restore once the service is stopped.
TEST(BackupTest, ACopyTakenWhileAsksRunIsWholeAndComesBackWithRestore) {
    if (TestsUsePostgres()) GTEST_SKIP() << "a PostgreSQL store is backed up with pg_dump";
    TempDir dir;
    // Held by pointer so that it can be destroyed halfway through. The folder belongs to `dir`,
    // declared earlier, so the database file outlives the service.
    auto service = std::make_unique<TestService>(ServiceSetup{.dbFolder = dir.Path()});
    const std::string db = service->DbPath();
    std::string key = service->AddCompany("Acme", true);
    std::int64_t press = service->AddMachine("Acme", "Press 4");
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> technicians;
    for (int t = 0; t < 3; ++t) {
        technicians.emplace_back([&] {
            auto client = service->Client();
            client->set_keep_alive(true);
            // The limit keeps the threads from running on for ever: at most 3 times 400 asks,
            // fewer once `done` is set.
            for (int i = 0; i < 400 && !done; ++i) {
                auto result = Ask(*client, key, press, FakeJpeg("b" + std::to_string(i), 20000));
                // Counted only once the answer has arrived.
                if (result && result->status == 200) ++answered;
            }
        });
    }
    // Gives up after 30 seconds if asks are not being answered; the check on `before` then reports
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An ask counted here was answered before the backup began, so its row must be in the copy.
    const int before = answered;
    AdminOutcome backup = Admin({"backup", dir.File("copy.db"), "--db", db});
    const int after = answered;
    // The threads are joined before the first ASSERT: a failed one returns from the test, and
    // destroying a thread that is still joinable ends the process.
    done = true;
    for (auto& t : technicians) t.join();
    ASSERT_GE(before, 10) << "the asks before the backup were not answered";
    ASSERT_EQ(backup.code, 0) << backup.err;
    EXPECT_NE(backup.out.find("integrity ok"), std::string::npos) << backup.out;

    sqlite3* copy = nullptr;
    // Read-only, so the checks cannot alter the copy that is restored later.
    ASSERT_EQ(sqlite3_open_v2(dir.File("copy.db").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto value = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(copy, sql, -1, &stmt, nullptr);
        // The text is copied before finalize, which frees the memory it points to. A query that
        // fails to prepare leaves a null statement; stepping it gives no row and the result is "".
        std::string text = sqlite3_step(stmt) == SQLITE_ROW ? (const char*)sqlite3_column_text(stmt, 0) : "";
        sqlite3_finalize(stmt);
        return text;
    };
    EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
    // Needed besides the integrity check, which does not look at foreign keys.
    EXPECT_EQ(value("SELECT COUNT(*) FROM pragma_foreign_key_check"), "0");
    const int saved = std::stoi(value("SELECT COUNT(*) FROM history_items"));
    EXPECT_GE(saved, before);
    EXPECT_LE(saved, after);
    // Every ask in this test sent a photo, so a row without an image would be one that lost it.
    EXPECT_EQ(value("SELECT COUNT(*) FROM history_items WHERE image_id IS NULL"), "0") << "every photo came along";
    sqlite3_close(copy);
    EXPECT_EQ(Admin({"backup", dir.File("copy.db"), "--db", db}).code, 1) << "a backup never overwrites";

    // The technicians have finished, but the running service alone must be enough to refuse the
    // restore.
    AdminOutcome busy = Admin({"restore", dir.File("copy.db"), "--db", db});
    EXPECT_EQ(busy.code, 1);
    EXPECT_NE(busy.err.find("in use"), std::string::npos) << busy.err;
    service.reset();
    AdminOutcome restored = Admin({"restore", dir.File("copy.db"), "--db", db});
    ASSERT_EQ(restored.code, 0) << restored.err;
    // Equals the copy's count and not the number of answers: what was saved after the copy was
    // taken is gone.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM history_items"), saved);
    // The photos are back too, each readable with the key its row holds.
    auto store = OpenStore(db);
    auto rows = store->Read([](Connection& c) {
        std::vector<ImageRow> rows;
        // The join drops history rows whose image is missing, so getting `saved` rows shows that
        // each has one.
        Statement query =
            c.Prepare("SELECT i.name, i.file_key FROM history_items h JOIN images i ON i.id = h.image_id");
        while (query.Step()) rows.push_back({query.Text(0), query.Blob(1), ""});
        return rows;
    });
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(saved));
    // A JPEG starts with the bytes FF D8; reading them back shows that file and key still belong
    // together.
    for (const ImageRow& row : rows) EXPECT_EQ(store->ImageBytes(row).substr(0, 2), "\xff\xd8");
}

TEST(MetricsTest, ThereIsNoPageUnlessAnAddressIsGiven) {
    TestService service;
    // A negative port means that nothing listens for metrics.
    EXPECT_LT(service.MetricsPort(), 0);
}

}  // namespace
}  // namespace tarvex::server
