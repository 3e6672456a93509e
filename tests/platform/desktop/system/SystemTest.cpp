/*
 * Checks the small system services of the desktop build: network reachability, the data directory,
 * GUIDs and the log file. InterfaceNetwork gets a fake clock and a counting scan function, so the
 * tests control both time and answer and can tell a cached result from a fresh one. The directory
 * rules are tested as plain functions of flag and environment values. Directory permissions and
 * the log are checked on real files in a TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "fakes/FakeClock.h"
#include "platform/desktop/system/DataDirectory.h"
#include "platform/desktop/system/InterfaceNetwork.h"
#include "platform/desktop/system/RandomGuidSource.h"
#include "platform/desktop/system/StreamLog.h"

namespace tarvex {
namespace {

struct HostCase {
    std::string url;
    std::string host;
    bool loopback;
};

// Found by GoogleTest through the argument's namespace; it makes a failing parameter print as its
// URL and not as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.url; }

class ServiceHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ServiceHostTest, LoopbackServiceIsAlwaysReachable) {
    const HostCase& c = GetParam();
    EXPECT_EQ(InterfaceNetwork::HostOf(c.url), c.host);
    FakeClock clock;
    int scans = 0;
    InterfaceNetwork network(clock, c.url, [&scans] {
        ++scans;
        return Reachability::NoNetwork;
    });
    // The scan would answer NoNetwork, so LocalNetwork for a loopback host can only come from
    // skipping it, which the count of 0 confirms.
    EXPECT_EQ(network.Current(), c.loopback ? Reachability::LocalNetwork : Reachability::NoNetwork);
    EXPECT_EQ(scans, c.loopback ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Urls, ServiceHostTest,
                         ::testing::Values(HostCase{"http://127.0.0.1:8080", "127.0.0.1", true},
                                           HostCase{"http://127.3.4.5/api", "127.3.4.5", true},
                                           HostCase{"http://[::1]:9000/x", "::1", true},
                                           HostCase{"http://LocalHost:80", "LocalHost", true},
                                           HostCase{"https://svc.example", "svc.example", false},
                                           HostCase{"https://127.0.0.1.svc.example", "127.0.0.1.svc.example", false},
                                           HostCase{"https://10.0.0.1:443", "10.0.0.1", false},
                                           HostCase{"https://user@svc.example:8443/a", "svc.example", false}));

TEST(InterfaceNetwork, ReadsTheInterfaceListAtMostTwiceASecond) {
    FakeClock clock;
    int scans = 0;
    Reachability answer = Reachability::LocalNetwork;
    InterfaceNetwork network(clock, "https://svc.example", [&] {
        ++scans;
        return answer;
    });
    EXPECT_EQ(network.Current(), Reachability::LocalNetwork);
    answer = Reachability::NoNetwork;
    clock.Advance(0.49);
    // At 0.49 s the first answer is still served, although the scan would now say otherwise.
    EXPECT_EQ(network.Current(), Reachability::LocalNetwork);
    EXPECT_EQ(scans, 1);
    // Brings the total to 0.5 s, where the stored answer expires and a second scan runs.
    clock.Advance(0.01);
    EXPECT_EQ(network.Current(), Reachability::NoNetwork);
    EXPECT_EQ(scans, 2);
}

TEST(InterfaceNetwork, RealScanDoesNotFail) {
    const Reachability r = InterfaceNetwork::ScanInterfaces();
    // The answer depends on the machine running the test, so each of the three is accepted.
    EXPECT_TRUE(r == Reachability::NoNetwork || r == Reachability::MobileData || r == Reachability::LocalNetwork);
}

// `xdg` and `home` stand for environment values: nullptr is a variable that is not set, "" one
// that is set but empty.
struct DirCase {
    std::optional<std::string> flag;
    const char* xdg;
    const char* home;
    std::string expected;
};

void PrintTo(const DirCase& c, std::ostream* os) {
    *os << "flag " << c.flag.value_or("none") << " xdg " << (c.xdg ? c.xdg : "unset");
}

class DataDirectoryTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDirectoryTest, FlagThenXdgThenHome) {
    const DirCase& c = GetParam();
    EXPECT_EQ(DataDirectory(c.flag, c.xdg, c.home), std::filesystem::path(c.expected));
}

// The flag is used exactly as given, while "tarvex" is added under the XDG directory and
// ".config/tarvex" under home. A relative XDG path is passed over in favour of home, as are an
// empty and an unset one.
INSTANTIATE_TEST_SUITE_P(Sources, DataDirectoryTest,
                         ::testing::Values(DirCase{"/srv/tarvex", "/xdg", "/home/t", "/srv/tarvex"},
                                           DirCase{std::nullopt, "/xdg", "/home/t", "/xdg/tarvex"},
                                           DirCase{std::nullopt, "relative/xdg", "/home/t", "/home/t/.config/tarvex"},
                                           DirCase{std::nullopt, "", "/home/t", "/home/t/.config/tarvex"},
                                           DirCase{std::nullopt, nullptr, "/home/t", "/home/t/.config/tarvex"}));

TEST(DataDirectory, FlagIsReadFromTheCommandLine) {
    const char* spaced[] = {"tarvex", "--data-dir", "/a/b"};
    EXPECT_EQ(DataDirectoryFromArgs(3, spaced), std::filesystem::path("/a/b"));
    const char* joined[] = {"tarvex", "--headless", "--data-dir=/c"};
    EXPECT_EQ(DataDirectoryFromArgs(3, joined), std::filesystem::path("/c"));
}

TEST(DataDirectory, MadeForItsOwnerOnly) {
    TempDir dir;
    // The parent "a" does not exist yet either, so both levels have to be created.
    const auto made = dir.path / "a" / "tarvex";
    ASSERT_TRUE(EnsureDirectory(made));
    const auto perms = std::filesystem::status(made).permissions();
    // Only the group and other bits are compared; the owner's own bits are left open.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST(RandomGuidSource, GivesDistinctVersionFourGuids) {
    RandomGuidSource source;
    const Guid a = source.NewGuid();
    const Guid b = source.NewGuid();
    EXPECT_NE(a, b);
    // The upper half of byte 6 holds the version.
    EXPECT_EQ(a[6] >> 4, 4);
    // The top two bits of byte 8 hold the variant, which must be binary 10: masked with 0xc0 that
    // leaves 0x80.
    EXPECT_EQ(a[8] & 0xc0, 0x80);
}

TEST(StreamLog, OneEntryPerLineEvenForTextWithLineBreaks) {
    TempDir dir;
    {
        // The block closes the log before the file is read, so both entries are on disk.
        StreamLog log(dir.path / "tarvex.log");
        log.Warning("first\nE forged entry");
        log.Error("second");
    }
    std::ifstream in(dir.path / "tarvex.log");
    std::stringstream text;
    text << in.rdbuf();
    // The line break inside the first text is written as a backslash and an n. Written raw, its
    // second half would look like an error entry of its own.
    EXPECT_EQ(text.str(), "W first\\nE forged entry\nE second\n");
}

// Like the preferences: readable by the user alone, also a log left by an older build.
TEST(StreamLog, FileIsTheUsersAlone) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path older = dir.path / "older.log";
    std::ofstream(older) << "I before\n";
    fs::permissions(older,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // One file is created by the log, the other already exists with read access for everyone, so
    // setting the mode only at creation would fail the second round.
    for (const fs::path& file : {dir.path / "tarvex.log", older}) {
        StreamLog log(file);
        log.Info("hello");
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
    }
}

}  // namespace
}  // namespace tarvex
