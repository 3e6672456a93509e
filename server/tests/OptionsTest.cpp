/*
 * Checks how ParseServerOptions turns an argument list and an environment lookup into options or
 * an error text. The tests pass a made-up environment through Env, and where certificate flags are
 * wanted they come from Tls, alone or appended by With, since HTTPS without a certificate is an
 * error. Tests of accepted input look at the error first and then at the fields; the tables of
 * refused input ask only that some error comes back. The tests share nothing but constants, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "Options.h"

namespace tarvex::server {
namespace {

// The lambda holds its own copy of the map, so the lookup may outlive the argument. A name not in
// the map is unset (nullopt); one mapped to "" is set but empty, a difference the metrics test
// uses.
EnvLookup Env(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        // The second branch names the optional type because nullopt and a plain string have no
        // common type for the conditional.
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

const std::vector<std::string> Tls = {"--tls-cert", "c.pem", "--tls-key", "k.pem"};

// The extra arguments go last, so a flag missing its value would be followed by "--tls-cert"
// instead of ending the list. That is why the lone "--db" case below passes an empty second list.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more = Tls) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(OptionsTest, DefaultsServeHttpsOnLoopbackWithTheOfflineEngine) {
    ParsedOptions parsed = ParseServerOptions(Tls, Env({}));
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.listenHost, "127.0.0.1");
    EXPECT_EQ(parsed.options.listenPort, 8443);
    EXPECT_FALSE(parsed.options.plainHttp);
    EXPECT_EQ(parsed.options.engine, EngineKind::Offline);
    EXPECT_EQ(parsed.options.maxBodyBytes, 12u * 1024 * 1024);
    EXPECT_FALSE(parsed.options.minAppVersion);
    // Off is a negative port, not 0: the next test accepts 0 as a port to listen on.
    EXPECT_LT(parsed.options.metricsPort, 0) << "no metrics page unless asked for";
    EXPECT_TRUE(parsed.options.logEveryRequest);
    EXPECT_FALSE(ParseServerOptions(With({"--no-request-log"}), Env({})).options.logEveryRequest);
}

TEST(OptionsTest, TheMetricsPageHasAnAddressOfItsOwn) {
    ParsedOptions flag = ParseServerOptions(With({"--metrics-listen", "127.0.0.1:9464"}), Env({}));
    ASSERT_EQ(flag.error, "");
    EXPECT_EQ(flag.options.metricsHost, "127.0.0.1");
    EXPECT_EQ(flag.options.metricsPort, 9464);
    // The brackets part the IPv6 address from the port and are not kept in the host.
    ParsedOptions variable = ParseServerOptions(Tls, Env({{"TARVEX_SERVER_METRICS_LISTEN", "[::1]:0"}}));
    ASSERT_EQ(variable.error, "");
    EXPECT_EQ(variable.options.metricsHost, "::1");
    EXPECT_EQ(variable.options.metricsPort, 0);
    // Set but empty leaves the page off, just as an unset variable does.
    EXPECT_LT(ParseServerOptions(Tls, Env({{"TARVEX_SERVER_METRICS_LISTEN", ""}})).options.metricsPort, 0);
}

TEST(OptionsTest, PhotoReadingIsBoundedByTheOperator) {
    ParsedOptions defaults = ParseServerOptions(Tls, Env({}));
    EXPECT_EQ(defaults.options.photoReaders, 0u) << "one per core";
    EXPECT_EQ(defaults.options.photoWaitSeconds, 10);
    EXPECT_EQ(defaults.options.photoPixels, 2000u * 2000);
    // Two flags and one variable in one parse: a setting can come from either source without
    // disturbing the others.
    ParsedOptions set = ParseServerOptions(With({"--photo-wait", "1.5", "--photo-pixels", "1000000"}),
                                           Env({{"TARVEX_SERVER_PHOTO_READERS", "3"}}));
    ASSERT_EQ(set.error, "");
    EXPECT_EQ(set.options.photoReaders, 3u);
    EXPECT_EQ(set.options.photoWaitSeconds, 1.5);
    EXPECT_EQ(set.options.photoPixels, 1000000u);
    // Each error names the option and what it takes.
    EXPECT_EQ(ParseServerOptions(With({"--photo-readers", "none"}), Env({})).error,
              "--photo-readers needs a positive number, got \"none\"");
    // A bad value from the environment is reported under the variable's name first, then the
    // flag's, so the operator knows which of the two to correct.
    EXPECT_EQ(ParseServerOptions(Tls, Env({{"TARVEX_SERVER_PHOTO_WAIT", "-1"}})).error,
              "TARVEX_SERVER_PHOTO_WAIT: --photo-wait needs seconds above 0, got \"-1\"");
    EXPECT_EQ(ParseServerOptions(With({"--photo-pixels", "1000"}), Env({})).error,
              "--photo-pixels must be at least 250000: smaller, a display's digits are too few pixels tall to read");
}

TEST(OptionsTest, VersionNeedsNoOtherSetting) {
    ParsedOptions parsed = ParseServerOptions({"--version"}, Env({}));
    EXPECT_TRUE(parsed.version);
    EXPECT_EQ(parsed.error, "") << "no certificate is needed to print the version";
}

TEST(OptionsTest, FlagsOverrideTheirEnvironmentVariables) {
    auto env = Env({{"TARVEX_SERVER_LISTEN", "127.0.0.1:9000"},
                    {"TARVEX_SERVER_DB", "/var/lib/tarvex/env.db"},
                    {"TARVEX_SERVER_MIN_APP_VERSION", "1.2.0"},
                    {"TARVEX_SERVER_ENGINE", "openai"},
                    {"TARVEX_SERVER_ENGINE_URL", "http://127.0.0.1:8000/v1/chat/completions"},
                    {"TARVEX_SERVER_ENGINE_MODEL", "env-model"},
                    {"TARVEX_SERVER_ENGINE_KEY_FILE", "/run/key"},
                    {"TARVEX_SERVER_TLS_CERT", "env.pem"},
                    {"TARVEX_SERVER_TLS_KEY", "env.key"}});
    // No Tls here: the certificate and key come from the variables alone, which must satisfy the
    // HTTPS check as the flags do.
    ParsedOptions parsed = ParseServerOptions({"--db", "flag.db", "--engine-model", "flag-model"}, env);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.listenPort, 9000);
    EXPECT_EQ(parsed.options.dbPath, "flag.db");
    EXPECT_EQ(parsed.options.engineModel, "flag-model");
    EXPECT_EQ(parsed.options.engineKeyFile, "/run/key");
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(parsed.options.minAppVersion, (AppVersion{1, 2, 0}));
    EXPECT_EQ(parsed.options.engine, EngineKind::OpenAi);
    EXPECT_EQ(parsed.options.tlsCert, "env.pem");
}

TEST(OptionsTest, ListenAddressesAndPlainHttp) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {With({"--listen", "0.0.0.0:443"}), true, "0.0.0.0", 443},
        {With({"--listen", "[::1]:0"}), true, "::1", 0},
        {{"--plain-http", "--listen", "127.0.0.1:0"}, true, "127.0.0.1", 0},
        {{"--plain-http", "--listen", "127.8.9.1:80"}, true, "127.8.9.1", 80},
        {{"--plain-http", "--listen", "[::1]:8080"}, true, "::1", 8080},
        {{"--plain-http", "--listen", "localhost:8080"}, true, "localhost", 8080},
        {{"--plain-http", "--listen", "0.0.0.0:8080"}, false, "", 0},
        {{"--plain-http", "--listen", "192.168.1.5:8080"}, false, "", 0},
        {{"--listen", "127.0.0.1:8443"}, false, "", 0},  // HTTPS without a certificate
        {With({"--listen", "127.0.0.1"}), false, "", 0},
        {With({"--listen", "127.0.0.1:65536"}), false, "", 0},
        {With({"--listen", "::1:80"}), false, "", 0},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        ParsedOptions parsed = ParseServerOptions(c.args, Env({}));
        EXPECT_EQ(parsed.error.empty(), c.ok) << parsed.error;
        if (c.ok) {
            EXPECT_EQ(parsed.options.listenHost, c.host);
            EXPECT_EQ(parsed.options.listenPort, c.port);
        }
    }
}

// By default the body memory has room for an upload on every request
// thread that can be busy: 32 MB held only half of 64 photo asks.
TEST(OptionsTest, TheBodyMemoryFollowsTheThreadsTheConnectionsAndTheLargestBody) {
    constexpr std::size_t MB = 1024 * 1024;
    // Worked through: 2 MB for each thread or connection, whichever are fewer, but at least the
    // largest body. 64 threads give 128 MB; 8 threads with 3 connections give 6 MB, raised to the
    // 12 MB body; 4 threads give 8 MB, raised to 20000000. An explicit --body-memory is taken as
    // it stands.
    const struct {
        std::vector<std::string> args;
        std::size_t bytes;
    } cases[] = {
        {{}, 64 * 2 * MB},
        {{"--threads", "8"}, 16 * MB},
        {{"--threads", "8", "--max-connections", "3"}, 12 * MB},  // no less than the largest body
        {{"--max-connections", "20"}, 40 * MB},
        {{"--threads", "4", "--max-body", "20000000"}, 20000000},
        {{"--body-memory", "50000000"}, 50000000},
    };
    for (const auto& c : cases) {
        ParsedOptions parsed = ParseServerOptions(With(c.args), Env({}));
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(BodyMemoryBytes(parsed.options), c.bytes) << testing::PrintToString(c.args);
    }
}

// Zero readers are refused here although the default is 0: "one per core" is had by leaving the
// option out.
TEST(OptionsTest, BadValuesAreReported) {
    const std::vector<std::vector<std::string>> cases = {
        With({"--engine", "magic"}),
        With({"--engine", "openai"}),  // no URL or model
        With({"--min-app-version", "one"}),
        With({"--max-body", "0"}),
        With({"--max-body", "12MB"}),
        With({"--max-body", "40000000", "--body-memory", "33554432"}),  // more than the bodies held at once
        With({"--threads", "-4"}),
        With({"--engine-timeout", "0"}),
        With({"--db"}, {}),
        With({"--unknown"}),
        With({"--metrics-listen", "9464"}),
        With({"--spool-max", "1000"}),  // less than the largest body
        With({"--address-in-flight", "1000"}),
        With({"--body-wait", "0"}),
        With({"--address-heads", "0"}),
        With({"--min-free-disk", "-1"}),
        With({"--photo-readers", "0"}),
        With({"--photo-readers", "300"}),
        With({"--photo-wait", "0"}),
        With({"--photo-wait", "soon"}),
        With({"--photo-pixels", "1000"}),  // too few to read a display by
    };
    // Each list starts with the flag under test, so its first element names the failing case.
    for (const auto& args : cases) EXPECT_NE(ParseServerOptions(args, Env({})).error, "") << args[0];
    EXPECT_NE(ParseServerOptions(Tls, Env({{"TARVEX_SERVER_PLAIN_HTTP", "maybe"}})).error, "");
}

}  // namespace
}  // namespace tarvex::server
