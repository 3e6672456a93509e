#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "Admin.h"
#include "FakeUtcClock.h"
#include "Keys.h"
#include "TempDir.h"
#include "TestService.h"
#include "Text.h"
#include "db/Database.h"
#include "store/Companies.h"
#include "store/History.h"
#include "store/Images.h"

namespace tarvex::server {
namespace {

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

class AdminTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string location = NewTestStore(dir.Path());
    FakeUtcClock clock;

    Outcome Admin(std::vector<std::string> args) {
        args.push_back("--db");
        args.push_back(location);
        std::ostringstream out;
        std::ostringstream err;
        int code = RunAdmin(
            args, [](const char*) { return std::nullopt; }, clock, out, err);
        return {code, out.str(), err.str()};
    }
    std::optional<Company> CompanyOfKey(const std::string& key) {
        auto db = OpenStore(location);
        return db->With([&](Connection& c) { return FindCompanyByKey(c, HashAppKey(key)); });
    }
    // What SQLite keeps on disk; PostgreSQL's files are its server's own.
    std::string Disk() { return ReadEveryFile(dir.Path()); }
    bool OnDisk() const { return !TestsUsePostgres(); }
};

TEST_F(AdminTest, AddCompanyPrintsAKeyThatIsStoredOnlyAsItsHash) {
    Outcome added =
        Admin({"add-company", "Acme Ltd", "--history", "on", "--warning", "Trial", "--terms-version", "2026-11-25"});
    ASSERT_EQ(added.code, 0) << added.err;
    std::string key = added.out.substr(0, added.out.size() - 1);
    EXPECT_TRUE(std::regex_match(added.out, std::regex("[0-9a-f]{64}\n"))) << added.out;

    auto company = CompanyOfKey(key);
    ASSERT_TRUE(company);
    EXPECT_EQ(company->name, "Acme Ltd");
    EXPECT_TRUE(company->history);
    EXPECT_EQ(company->warning, "Trial");
    EXPECT_EQ(company->termsVersion, "2026-11-25");

    if (OnDisk()) {
        std::string disk = Disk();
        EXPECT_EQ(disk.find(key), std::string::npos) << "the key itself is not in the database";
        KeyHash hash = HashAppKey(key);
        EXPECT_NE(disk.find(std::string(hash.begin(), hash.end())), std::string::npos);
    }

    Outcome second = Admin({"add-company", "Other"});
    EXPECT_NE(second.out, added.out) << "every company gets its own key";
    EXPECT_FALSE(CompanyOfKey(second.out.substr(0, 64))->history) << "history is off unless asked for";
}

TEST_F(AdminTest, MachinesHistoryAndTheListing) {
    ASSERT_EQ(Admin({"add-company", "Acme"}).code, 0);
    Outcome machine = Admin({"add-machine", "acme", "Press 4"});
    EXPECT_EQ(machine.code, 0) << machine.err;
    EXPECT_EQ(machine.out, "machine 1\tPress 4\tcreated\n");
    EXPECT_EQ(Admin({"add-machine", "ACME", "press 4"}).out, "machine 1\tPress 4\texisting\n");
    EXPECT_EQ(Admin({"set-history", "Acme", "on"}).code, 0);

    Outcome list = Admin({"list"});
    EXPECT_EQ(list.out,
              "company 1\tAcme\thistory=on\tterms=-\twarning=\n"
              "\tmachine 1\tPress 4\titems=0\tlastUsed=-\n");

    EXPECT_EQ(Admin({"set-history", "Acme", "off"}).code, 0);
    EXPECT_NE(Admin({"list"}).out.find("history=off"), std::string::npos);
}

TEST_F(AdminTest, DeleteHistoryRemovesWhatTheCompanySaved) {
    ASSERT_EQ(Admin({"add-company", "Acme"}).code, 0);
    Admin({"add-machine", "Acme", "Press"});
    {
        auto db = OpenStore(location);
        // One word, so the search index holds it whole as well.
        db->InTransaction([&](Connection& c) {
            SaveToHistory(c, 1, "s", {"zqxquestionword", "a"}, AddImage(c, db->StageImage("HISTORY-IMAGE", "")), 5);
        });
    }
    if (OnDisk()) {
        ASSERT_NE(Disk().find("zqxquestionword"), std::string::npos) << "the test must see the word";
    }
    Outcome deleted = Admin({"delete-history", "Acme"});
    EXPECT_EQ(deleted.out, "deleted 1 history entries of Acme and ended 0 open sessions\n");
    if (OnDisk()) {
        EXPECT_EQ(Disk().find("HISTORY-IMAGE"), std::string::npos);
        EXPECT_EQ(Disk().find("zqxquestionword"), std::string::npos);
    }
}

TEST_F(AdminTest, ShowHistoryPrintsTheMachinesEntriesOldestFirstOneALine) {
    ASSERT_EQ(Admin({"add-company", "Acme", "--history", "on"}).code, 0);
    ASSERT_EQ(Admin({"add-company", "Other", "--history", "on"}).code, 0);
    Admin({"add-machine", "Acme", "Press 4"});
    Admin({"add-machine", "Acme", "Lathe"});
    Admin({"add-machine", "Other", "Press 4"});
    {
        auto db = OpenStore(location);
        db->InTransaction([&](Connection& c) {
            // Saved out of order: the listing goes by time.
            SaveToHistory(c, 1, "s2", {"Still hums", "Check the contactor."}, std::nullopt, 1766577000);
            SaveToHistory(c, 1, "s1", {"Motor hums\nand trips", "Check\tthe relay \\ fuse"},
                          AddImage(c, db->StageImage("JPEG", "")), 1766576400);
            SaveToHistory(c, 2, "s3", {"lathe question", "lathe answer"}, std::nullopt, 1766576500);
            SaveToHistory(c, 3, "s4", {"other company", "not shown"}, std::nullopt, 1766576600);
        });
    }
    Outcome shown = Admin({"show-history", "acme", "PRESS 4"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out,
              "machine 1\tPress 4\titems=2\n"
              "2025-12-24T11:40:00Z\timage=yes\tquestion=Motor hums\\nand trips\tanswer=Check\\tthe relay \\\\ fuse\n"
              "2025-12-24T11:50:00Z\timage=no\tquestion=Still hums\tanswer=Check the contactor.\n");

    ASSERT_EQ(Admin({"add-machine", "Acme", "Empty"}).code, 0);
    EXPECT_EQ(Admin({"show-history", "Acme", "Empty"}).out, "machine 4\tEmpty\titems=0\n");
    EXPECT_EQ(Admin({"show-history", "Acme", "Drill"}).code, 1);
    EXPECT_EQ(Admin({"show-history", "Nobody", "Press 4"}).code, 1);
    EXPECT_EQ(Admin({"show-history", "Acme"}).code, 2);
}

TEST(EscapeControls, NothingThatCouldBreakALineOrDriveATerminalIsPrintedAsItIs) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain 4.7k\u03a9", "plain 4.7k\u03a9"},
        {"a\\b", "a\\\\b"},
        {"tab\tnew\nline\rreturn", "tab\\tnew\\nline\\rreturn"},
        {"\x1b[2Jclear", "\\u001b[2Jclear"},
        {"del\x7f", "del\\u007f"},
        {"csi\xc2\x9b"
         "1m",
         "csi\\u009b1m"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        {"Press \u202e4 sserP", "Press \\u202e4 sserP"},
        {"\u2066isolated\u2069 \u200fmark", "\\u2066isolated\\u2069 \\u200fmark"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

// A name stored before direction marks were refused is printed escaped, so
// it cannot reorder the lines around it.
TEST_F(AdminTest, ListShowsDirectionMarksEscaped) {
    ASSERT_EQ(Admin({"add-company", "Acme"}).code, 0);
    ASSERT_EQ(Admin({"add-machine", "Acme", "Press"}).code, 0);
    {
        auto db = OpenStore(location);
        db->InTransaction([](Connection& c) {
            Statement rename = c.Prepare("UPDATE machines SET name = ?1");
            rename.Bind(1, std::string("Press \u202e4"));
            rename.Run();
        });
    }
    std::string listed = Admin({"list"}).out;
    EXPECT_NE(listed.find("Press \\u202e4"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\u202e"), std::string::npos);
}

TEST_F(AdminTest, MistakesAreReportedWithTheirExitCode) {
    ASSERT_EQ(Admin({"add-company", "Acme"}).code, 0);
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{}, 2},
        {{"drop-everything"}, 2},
        {{"add-company"}, 2},
        {{"add-company", "   "}, 2},
        {{"add-company", std::string(101, 'x')}, 2},
        {{"add-company", "New", "--history", "maybe"}, 2},
        {{"add-company", "New", "--colour", "red"}, 2},
        {{"add-company", "ACME"}, 1},  // exists, letter case aside
        {{"add-machine", "Nobody", "Press"}, 1},
        {{"add-machine", "Acme"}, 2},
        {{"add-machine", "Acme", "Press \u202e4"}, 2},
        {{"add-company", "Evil\u2067 Corp"}, 2},
        {{"set-history", "Acme", "sometimes"}, 2},
        {{"set-history", "Nobody", "on"}, 1},
    };
    for (const auto& c : cases) {
        Outcome outcome = Admin(c.args);
        EXPECT_EQ(outcome.code, c.code) << (c.args.empty() ? "(none)" : c.args[0]) << ": " << outcome.err;
        EXPECT_FALSE(outcome.err.empty());
    }
    EXPECT_EQ(Admin({"list"}).out.find("New"), std::string::npos) << "a refused command adds nothing";
}

}  // namespace
}  // namespace tarvex::server
