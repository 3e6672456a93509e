/*
 * Checks which URLs CheckUrl accepts and how it derives the origin used to compare two URLs. A
 * parameterised test runs over a table of accepted and refused spellings, and a second test
 * compares origins pairwise.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/desktop/web/CurlUrl.h"

namespace tarvex {
namespace {

struct UrlCase {
    const char* url;
    bool allowed;
};

// GoogleTest finds this by argument-dependent lookup and prints the URL in failure messages
// instead of the struct's raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class CheckUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CheckUrlTest, AllowsHttpsAndPlainHttpOnlyToThisMachine) {
    const UrlCase& c = GetParam();
    CheckedUrl checked = CheckUrl(c.url);
    // A refusal text and a parsed URL exclude each other: the table expects exactly one of them
    // for every entry.
    EXPECT_EQ(!checked.refusal, c.allowed) << c.url << ": " << checked.refusal.value_or("");
    EXPECT_EQ(checked.url != nullptr, c.allowed) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CheckUrlTest,
    ::testing::Values(UrlCase{"https://service.example/api/ask", true}, UrlCase{"HTTPS://Service.Example:8443/", true},
                      UrlCase{"http://127.0.0.1:8080/api", true}, UrlCase{"http://127.200.3.4/", true},
                      UrlCase{"http://localhost:1234/", true}, UrlCase{"http://LocalHost/", true},
                      UrlCase{"http://[::1]:8080/", true},
                      // curl reads these numeric forms as 127.0.0.1
                      UrlCase{"http://0x7f.1/", true}, UrlCase{"http://2130706433/", true},
                      UrlCase{"http://127.1/", true}, UrlCase{"http://[0:0:0:0:0:0:0:1]/", true},
                      UrlCase{"http://service.example/", false}, UrlCase{"http://10.255.255.1/", false},
                      UrlCase{"http://128.0.0.1/", false}, UrlCase{"http://localhost.service.example/", false},
                      UrlCase{"http://127.0.0.1.service.example/", false},
                      UrlCase{"http://127.0.0.1@service.example/", false}, UrlCase{"http://[::ffff:10.0.0.1]/", false},
                      UrlCase{"http://[::2]/", false}, UrlCase{"ftp://127.0.0.1/", false},
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"gopher://127.0.0.1/", false},
                      UrlCase{"//service.example/api", false}, UrlCase{"not a url", false}, UrlCase{"", false}));

TEST(OriginTest, SameSchemeHostAndPortIsOneOriginWhateverTheSpelling) {
    auto origin = [](const char* url) { return CheckUrl(url).origin; };
    // Host case, a default port written out, path and query do not count towards the origin.
    EXPECT_EQ(origin("https://service.example/a"), origin("https://SERVICE.example:443/b?c=d"));
    EXPECT_EQ(origin("http://127.0.0.1:80/"), origin("http://127.0.0.1/x"));
    EXPECT_NE(origin("https://service.example/"), origin("https://service.example:8443/"));
    EXPECT_NE(origin("https://service.example/"), origin("https://other.example/"));
    // Both name port 443 explicitly, so the scheme alone has to tell them apart.
    EXPECT_NE(origin("http://127.0.0.1:443/"), origin("https://127.0.0.1:443/"));
}

}  // namespace
}  // namespace tarvex
