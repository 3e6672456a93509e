// What an operator's tools see: the health check a balancer asks, and the
// metrics page read by Prometheus' own parser.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "TestService.h"

namespace tarvex::server {
namespace {

constexpr const char* Session = "00112233445566778899aabbccddee01";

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
    std::ofstream(file) << page->body;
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
    ASSERT_EQ(Ask(*client, key, press, FakeJpeg("m", 1000))->status, 200);
    ASSERT_EQ(Ask(*client, key, press)->status, 200);
    ASSERT_EQ(Ask(*client, "0000", press)->status, 401);
    ASSERT_EQ(client->Get("/no/such/page")->status, 404);

    const std::string metrics = ParsedMetrics(service, dir);
    const std::string acmeImages = std::to_string(FakeJpeg("m", 1000).size());
    for (const std::string& expected : std::vector<std::string>{
             "tarvex_requests_total{route=/api/ask,status=200} 2\n",
             "tarvex_requests_total{route=/api/ask,status=401} 1\n",
             "tarvex_requests_total{route=other,status=404} 1\n",
             "tarvex_request_duration_seconds_count{route=/api/ask} 3\n",
             "tarvex_request_duration_seconds_bucket{le=+Inf,route=/api/ask} 3\n",
             "tarvex_engine_answer_seconds_count{} 2\n",
             "tarvex_store_errors_total{} 0\n",
             "tarvex_connections_open{} 1\n",
             "tarvex_body_memory_bytes{state=in_use} 0\n",
             "tarvex_body_memory_bytes{state=waiting} 0\n",
             "tarvex_history_items{company=Acme \"North\" \\ Works} 2\n",
             "tarvex_history_items{company=Beta} 0\n",
             "tarvex_history_image_bytes{company=Acme \"North\" \\ Works} " + acmeImages + "\n",
         }) {
        EXPECT_NE(metrics.find(expected), std::string::npos) << expected << "in\n" << metrics;
    }
}

TEST(MetricsTest, ThereIsNoPageUnlessAnAddressIsGiven) {
    TestService service;
    EXPECT_LT(service.MetricsPort(), 0);
}

}  // namespace
}  // namespace tarvex::server
