#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "service/AppSecrets.h"

namespace tarvex {
namespace {

std::string Key(char digit = 'a') { return std::string(64, digit); }

// ---- validation

struct ProblemCase {
    std::string url;
    std::string key;
    std::optional<std::string> problem;  // a part of the message, or none when usable
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << "'" << c.url << "' key of " << c.key.size(); }

class ProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProblemTest, JudgesUrlAndKey) {
    const auto& c = GetParam();
    const auto problem = AppSecrets{c.url, c.key, {}}.Problem();
    if (!c.problem) {
        EXPECT_EQ(problem, std::nullopt);
        return;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(*c.problem), std::string::npos) << *problem;
    if (!c.key.empty()) {
        EXPECT_EQ(problem->find(c.key), std::string::npos) << "the key must not be shown";
    }
    if (c.url.size() > 8) {
        EXPECT_EQ(problem->find(c.url.substr(8)), std::string::npos) << "the URL must not be shown";
    }
}

// Test names from the case: the URL's letters and digits, the key's length.
std::string ProblemName(const testing::TestParamInfo<ProblemCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (char c : info.param.url) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_key" + std::to_string(info.param.key.size());
}

const std::string NotOrigin = "must be an origin";
const std::string NeedsHttps = "must use https://";
const std::string BadHost = "invalid host";
const std::string BadPort = "invalid port";
const std::string BadKey = "exactly 64 lowercase hexadecimal digits";

INSTANTIATE_TEST_SUITE_P(
    Urls, ProblemTest,
    testing::Values(
        ProblemCase{"https://tarvex.example.com", Key(), std::nullopt},
        ProblemCase{"https://tarvex.example.com:8443", Key(), std::nullopt},
        ProblemCase{"https://127.0.0.1:8443", Key(), std::nullopt},
        ProblemCase{"https://[::1]:8443", Key(), std::nullopt},
        ProblemCase{"https://[2001:db8::1]", Key(), std::nullopt},
        ProblemCase{"http://127.0.0.1:8080", Key(), std::nullopt}, ProblemCase{"http://127.5.6.7", Key(), std::nullopt},
        ProblemCase{"http://localhost:8080", Key(), std::nullopt}, ProblemCase{"http://LocalHost", Key(), std::nullopt},
        ProblemCase{"http://[::1]:9000", Key(), std::nullopt},
        // Short and spelled-out forms reach the same loopback addresses the web adapter fetches.
        ProblemCase{"http://127.1", Key(), std::nullopt}, ProblemCase{"http://127.0.0", Key(), std::nullopt},
        ProblemCase{"http://[0:0:0:0:0:0:0:1]", Key(), std::nullopt}, ProblemCase{"", Key(), "not set"},
        ProblemCase{"tarvex.example.com", Key(), "must start with https://"},
        ProblemCase{"ftp://tarvex.example.com", Key(), "must start with https://"},
        ProblemCase{"https://tarvex.example.com/", Key(), NotOrigin},
        ProblemCase{"https://tarvex.example.com/api", Key(), NotOrigin},
        ProblemCase{"https://tarvex.example.com?x=1", Key(), NotOrigin},
        ProblemCase{"https://tarvex.example.com#top", Key(), NotOrigin},
        ProblemCase{"https://user:hunter2@tarvex.example.com", Key(), NotOrigin},
        ProblemCase{"http://tarvex.example.com", Key(), NeedsHttps}, ProblemCase{"http://10.0.0.1", Key(), NeedsHttps},
        ProblemCase{"http://128.0.0.1", Key(), NeedsHttps}, ProblemCase{"http://127.0.0.256", Key(), NeedsHttps},
        ProblemCase{"http://127.0.0.1.example.com", Key(), NeedsHttps},
        ProblemCase{"http://localhost.example.com", Key(), NeedsHttps}, ProblemCase{"http://[::2]", Key(), NeedsHttps},
        ProblemCase{"https://", Key(), BadHost}, ProblemCase{"https://tar vex.example.com", Key(), BadHost},
        ProblemCase{"https://tarvex..example.com", Key(), BadHost}, ProblemCase{"https://[::1", Key(), BadHost},
        ProblemCase{"https://tarvex.example.com:", Key(), BadPort},
        ProblemCase{"https://tarvex.example.com:0", Key(), BadPort},
        ProblemCase{"https://tarvex.example.com:65536", Key(), BadPort},
        ProblemCase{"https://tarvex.example.com:84a3", Key(), BadPort}),
    ProblemName);

INSTANTIATE_TEST_SUITE_P(Keys, ProblemTest,
                         testing::Values(ProblemCase{"https://t.example.com",
                                                     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                                     std::nullopt},
                                         ProblemCase{"https://t.example.com", "", "not set"},
                                         ProblemCase{"https://t.example.com", std::string(63, 'a'), BadKey},
                                         ProblemCase{"https://t.example.com", std::string(65, 'a'), BadKey},
                                         ProblemCase{"https://t.example.com", std::string(64, 'A'), BadKey},
                                         ProblemCase{"https://t.example.com", std::string(63, 'a') + "g", BadKey},
                                         ProblemCase{"https://t.example.com", " " + std::string(63, 'a'), BadKey}),
                         ProblemName);

// ---- where the settings come from

class LoadTest : public testing::Test {
protected:
    std::map<std::string, std::string> env;
    EnvLookup Env() {
        return [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
    }

    std::string KeyFile(const std::string& content) {
        const auto path = std::filesystem::path(testing::TempDir()) /
                          (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".key");
        std::ofstream(path) << content;
        return path.string();
    }
};

TEST_F(LoadTest, BuildSettingsWhenNothingOverrides) {
    const auto s = LoadAppSecrets({}, Env());
    EXPECT_EQ(s.ServerUrl, EXPECTED_BUILD_SERVER_URL);
    EXPECT_EQ(s.AppKey, EXPECTED_BUILD_APP_KEY);
    EXPECT_EQ(s.loadProblem, std::nullopt);
    EXPECT_EQ(BuildVersion(), EXPECTED_BUILD_VERSION);
}

TEST_F(LoadTest, EnvironmentOverridesBuildAndEmptyValuesDoNot) {
    env = {{"TARVEX_SERVER_URL", "https://env.example.com"}, {"TARVEX_APP_KEY", Key('b')}};
    auto s = LoadAppSecrets({}, Env());
    EXPECT_EQ(s.ServerUrl, "https://env.example.com");
    EXPECT_EQ(s.AppKey, Key('b'));

    env = {{"TARVEX_SERVER_URL", ""}, {"TARVEX_APP_KEY", ""}};
    s = LoadAppSecrets({}, Env());
    EXPECT_EQ(s.ServerUrl, EXPECTED_BUILD_SERVER_URL);
    EXPECT_EQ(s.AppKey, EXPECTED_BUILD_APP_KEY);
}

TEST_F(LoadTest, ExplicitUrlAndKeyFileOverrideEnvironment) {
    env = {{"TARVEX_SERVER_URL", "https://env.example.com"}, {"TARVEX_APP_KEY", Key('b')}};
    const auto s = LoadAppSecrets({"https://arg.example.com", KeyFile("  " + Key('c') + " \r\nsecond line\n")}, Env());
    EXPECT_EQ(s.ServerUrl, "https://arg.example.com");
    EXPECT_EQ(s.AppKey, Key('c'));
    EXPECT_EQ(s.Problem(), std::nullopt);
}

TEST_F(LoadTest, UnreadableKeyFileIsReportedWithoutFallingBack) {
    env = {{"TARVEX_SERVER_URL", "https://env.example.com"}, {"TARVEX_APP_KEY", Key('b')}};
    const auto missing = (std::filesystem::path(testing::TempDir()) / "no-such-dir" / "app.key").string();
    const auto s = LoadAppSecrets({"", missing}, Env());
    EXPECT_EQ(s.AppKey, "");
    ASSERT_TRUE(s.Problem().has_value());
    EXPECT_NE(s.Problem()->find("Cannot read the app key file"), std::string::npos);
}

// A key file is read only up to its limit: a huge one, or a device that never
// ends, is refused by name without being read whole.
TEST_F(LoadTest, KeyFileLargerThanFourKilobytesIsRefusedByName) {
    const std::string within = KeyFile(Key('c') + "\n" + std::string(AppKeyFileLimit - 65, '#'));
    auto s = LoadAppSecrets({"https://t.example.com", within}, Env());
    EXPECT_EQ(s.AppKey, Key('c'));
    EXPECT_EQ(s.Problem(), std::nullopt);
    for (const std::string& file : {KeyFile(Key('c') + std::string(AppKeyFileLimit, ' ')), std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        s = LoadAppSecrets({"https://t.example.com", file}, Env());
        EXPECT_EQ(s.AppKey, "");
        EXPECT_EQ(s.Problem(), "The app key file " + file + " is larger than 4 KB; it should hold the key alone.");
    }
}

TEST_F(LoadTest, KeyFileWithEmptyFirstLineGivesNoKey) {
    env = {{"TARVEX_APP_KEY", Key('b')}};
    const auto s = LoadAppSecrets({"https://t.example.com", KeyFile("\n" + Key('c') + "\n")}, Env());
    EXPECT_EQ(s.AppKey, "");
    ASSERT_TRUE(s.Problem().has_value());
    EXPECT_NE(s.Problem()->find("not set"), std::string::npos);
}

}  // namespace
}  // namespace tarvex
