/*
 * Runs the admin command inside the test process and checks its exit code, its two outputs and
 * what it leaves in the store. The fixture makes a new store for each test, in SQLite files or in
 * PostgreSQL, and commands reach it through the --db option or the settings. Where a test needs
 * history or devices, it writes them through the store functions in a block of its own, so that
 * its handle is gone before the next command opens the store. Companies and machines are numbered
 * from 1 in a new store, and the expected ids rely on the order in which they were added.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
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
#include "store/DeviceRecords.h"
#include "store/History.h"
#include "store/Images.h"
#include "store/Machines.h"

namespace tarvex::server {
namespace {

// Standard output and error are kept apart, since the tests read keys and listings from the first
// and explanations from the second.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

using Environment = std::map<std::string, std::string>;

// A store as the service leaves it: made, with its schema.
std::string MadeStore(const std::string& location) {
    // The returned handle is dropped at once; the call is made for its effect on the store, not
    // for its result.
    OpenStore(location);
    return location;
}

class AdminTest : public ::testing::Test {
protected:
    // Declared before the location, which is made from it, and so destroyed after it.
    TempDir dir;
    std::string location = MadeStore(NewTestStore(dir.Path()));
    FakeUtcClock clock;

    // Run with the given environment only; the settings file is the test's
    // own (none unless written), never the machine's.
    Outcome AdminIn(const std::vector<std::string>& args, Environment env) {
        // emplace does not overwrite, so a test that passes its own TARVEX_SERVER_ENV_FILE keeps
        // it. The file named here need not exist.
        env.emplace("TARVEX_SERVER_ENV_FILE", dir.File("settings.env"));
        std::ostringstream out;
        std::ostringstream err;
        // The variable lookup, the clock and both streams are handed in, so a run depends on
        // nothing in the real environment and its output can be compared as text.
        int code = RunAdmin(
            args,
            [&](const char* name) -> std::optional<std::string> {
                // A variable that is not in the map is reported as absent, not as an empty string.
                auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional(it->second);
            },
            clock, out, err);
        return {code, out.str(), err.str()};
    }
    Outcome Admin(std::vector<std::string> args) {
        // Appended after the test's own arguments, so the command word stays first. With no
        // arguments the command line is just the --db option, which the mistakes test uses as the
        // case without a command.
        args.push_back("--db");
        args.push_back(location);
        return AdminIn(args, {});
    }
    // Looks the key up by its hash, as only the hash is stored, and opens the store anew so that
    // it reads what the last command left there. Empty if no company has this key.
    std::optional<Company> CompanyOfKey(const std::string& key) {
        auto db = OpenStore(location);
        return db->With([&](Connection& c) { return FindCompanyByKey(c, HashAppKey(key)); });
    }
    // What SQLite keeps on disk; PostgreSQL's files are its server's own.
    std::string Disk() { return ReadEveryFile(dir.Path()); }
    // Guards the checks that search raw file contents, which make sense only when the store lies
    // in the test's folder.
    bool OnDisk() const { return !TestsUsePostgres(); }
};

TEST_F(AdminTest, AddCompanyPrintsAKeyThatIsStoredOnlyAsItsHash) {
    Outcome added =
        Admin({"add-company", "Acme Ltd", "--history", "on", "--warning", "Trial", "--terms-version", "2026-11-25"});
    ASSERT_EQ(added.code, 0) << added.err;
    // Drops the newline after the key: 65 characters printed, 64 of them the key.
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
        // Finding the hash also shows that the search reaches the stored data; without that, not
        // finding the key above would prove little.
        EXPECT_NE(disk.find(std::string(hash.begin(), hash.end())), std::string::npos);
    }

    Outcome second = Admin({"add-company", "Other"});
    EXPECT_NE(second.out, added.out) << "every company gets its own key";
    EXPECT_FALSE(CompanyOfKey(second.out.substr(0, 64))->history) << "history is off unless asked for";
}

TEST_F(AdminTest, MachinesHistoryAndTheListing) {
    ASSERT_EQ(Admin({"add-company", "Acme"}).code, 0);
    // Company names are matched without regard to letter case: "acme" finds Acme.
    Outcome machine = Admin({"add-machine", "acme", "Press 4"});
    EXPECT_EQ(machine.code, 0) << machine.err;
    EXPECT_EQ(machine.out, "machine 1\tPress 4\tcreated\n");
    // Adding a name that exists is not an error. The machine found is printed with its first id
    // and its stored spelling, not the spelling just typed.
    EXPECT_EQ(Admin({"add-machine", "ACME", "press 4"}).out, "machine 1\tPress 4\texisting\n");
    EXPECT_EQ(Admin({"set-history", "Acme", "on"}).code, 0);

    // A dash stands for unset terms and for a machine never used, while an unset warning prints as
    // nothing after the equals sign.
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
            // The image is staged on the database handle and then added inside the transaction,
            // and the result is stored with the entry. The 1 is the machine's id and the 5 its
            // time in Unix seconds.
            SaveToHistory(c, 1, "s", {"zqxquestionword", "a"}, AddImage(c, db->StageImage("HISTORY-IMAGE", "")), 5);
        });
    }
    if (OnDisk()) {
        // Checked before the deletion, because the absence checked afterwards means something only
        // if the word could be found in the files at all.
        ASSERT_NE(Disk().find("zqxquestionword"), std::string::npos) << "the test must see the word";
    }
    Outcome deleted = Admin({"delete-history", "Acme"});
    EXPECT_EQ(deleted.out, "deleted 1 history entries of Acme and ended 0 open sessions\n");
    // The files are searched instead of querying the tables, because SQLite can leave the contents
    // of deleted rows in its files after queries no longer return them.
    if (OnDisk()) {
        EXPECT_EQ(Disk().find("HISTORY-IMAGE"), std::string::npos);
        EXPECT_EQ(Disk().find("zqxquestionword"), std::string::npos);
    }
}

TEST_F(AdminTest, ShowHistoryPrintsTheMachinesEntriesOldestFirstOneALine) {
    ASSERT_EQ(Admin({"add-company", "Acme", "--history", "on"}).code, 0);
    ASSERT_EQ(Admin({"add-company", "Other", "--history", "on"}).code, 0);
    // The three machines get ids 1, 2 and 3 across both companies. Two of them are called Press 4,
    // so the listing must pick by company as well as by name.
    Admin({"add-machine", "Acme", "Press 4"});
    Admin({"add-machine", "Acme", "Lathe"});
    Admin({"add-machine", "Other", "Press 4"});
    {
        auto db = OpenStore(location);
        db->InTransaction([&](Connection& c) {
            // Saved out of order: the listing goes by time.
            SaveToHistory(c, 1, "s2", {"Still hums", "Check the contactor."}, std::nullopt, 1766577000);
            // Newline, tab and backslash are in the text on purpose: printed raw, they would break
            // the rule of one entry a line with tabs between the fields. This entry is ten minutes
            // older than the one saved before it, so it is listed first.
            SaveToHistory(c, 1, "s1", {"Motor hums\nand trips", "Check\tthe relay \\ fuse"},
                          AddImage(c, db->StageImage("JPEG", "")), 1766576400);
            SaveToHistory(c, 2, "s3", {"lathe question", "lathe answer"}, std::nullopt, 1766576500);
            SaveToHistory(c, 3, "s4", {"other company", "not shown"}, std::nullopt, 1766576600);
        });
    }
    // Both names are typed in another letter case than the stored one.
    Outcome shown = Admin({"show-history", "acme", "PRESS 4"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out,
              "machine 1\tPress 4\titems=2\n"
              "2025-12-24T11:40:00Z\timage=yes\tquestion=Motor hums\\nand trips\tanswer=Check\\tthe relay \\\\ fuse\n"
              "2025-12-24T11:50:00Z\timage=no\tquestion=Still hums\tanswer=Check the contactor.\n");

    ASSERT_EQ(Admin({"add-machine", "Acme", "Empty"}).code, 0);
    EXPECT_EQ(Admin({"show-history", "Acme", "Empty"}).out, "machine 4\tEmpty\titems=0\n");
    // Exit code 1 for a machine or company that does not exist, 2 for a command line that lacks
    // the machine's name.
    EXPECT_EQ(Admin({"show-history", "Acme", "Drill"}).code, 1);
    EXPECT_EQ(Admin({"show-history", "Nobody", "Press 4"}).code, 1);
    EXPECT_EQ(Admin({"show-history", "Acme"}).code, 2);
}

TEST(EscapeControls, NothingThatCouldBreakALineOrDriveATerminalIsPrintedAsItIs) {
    const struct {
        // The literal with \x9b is split before "1m" because a hex escape in C++ takes in every
        // hex digit that follows, so the 1 would become part of it.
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
            // Set by SQL because add-machine refuses such a name, as the mistakes test shows.
            // There is no WHERE clause: the store holds only this one machine.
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
    // Code 2 means the command line is wrong in itself: no command, an unknown option or value, or
    // a name that is missing, blank, 101 characters long or holds a direction mark. Code 1 means
    // it is well formed but does not fit the store, such as a name already taken or a company that
    // is not there.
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
    // Two cases name a company New along with a bad option, so this would catch a command that
    // adds the company before it has checked the rest.
    EXPECT_EQ(Admin({"list"}).out.find("New"), std::string::npos) << "a refused command adds nothing";
}

// The operator runs admin as the service's settings say, from any folder;
// only --create makes a store, so a mistyped path or a wrong folder is
// refused with the path it meant instead of an empty store.
TEST_F(AdminTest, FindsTheServicesStoreAndMakesANewOneOnlyWithCreate) {
    if (TestsUsePostgres()) GTEST_SKIP() << "SQLite files";
    ASSERT_EQ(Admin({"add-company", "Service Co"}).code, 0);
    // A second store with a company of its own: which name a listing shows tells which store was
    // opened.
    const std::string other = MadeStore(dir.File("other.db"));
    ASSERT_EQ(AdminIn({"add-company", "Other Co", "--db", other}, {}).code, 0);
    // Written to the path AdminIn gives as the settings file. The comment line, the unrelated
    // setting and the quotes around the path must not keep the location from being read. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // first command.
    std::ofstream(dir.File("settings.env")) << "# the unit's settings\nTARVEX_SERVER_LISTEN=0.0.0.0:8443\n"
                                            << "TARVEX_SERVER_DB=\"" << location << "\"\n";
    // The order of precedence is --db, then the environment, then the settings file. In the last
    // case the environment names the other store and --db the service's, and Service Co must be
    // listed.
    const struct {
        const char* how;
        std::vector<std::string> args;
        Environment env;
        const char* shown;
    } cases[] = {
        {"the settings file", {"list"}, {}, "Service Co"},
        {"the environment over the file", {"list"}, {{"TARVEX_SERVER_DB", other}}, "Other Co"},
        {"--db over both", {"list", "--db", location}, {{"TARVEX_SERVER_DB", other}}, "Service Co"},
    };
    for (const auto& c : cases) {
        // AdminIn and not Admin, which would add a --db option and so hide where the location came
        // from.
        Outcome listed = AdminIn(c.args, c.env);
        EXPECT_EQ(listed.code, 0) << c.how << ": " << listed.err;
        EXPECT_NE(listed.out.find(c.shown), std::string::npos) << c.how << ": " << listed.out;
    }

    // The path takes a detour through a folder, while the message is expected to give the plain
    // path without it.
    const std::string missing = dir.File("sub/../mistyped.db");
    const std::string meant = dir.File("mistyped.db");
    for (const char* command : {"list", "add-company", "restore"}) {
        std::vector<std::string> args = {command, "--db", missing};
        // Inserted right after the command word, giving add-company, New Co, --db and the path.
        // For restore the argument is the store to copy from, which exists, so only the target can
        // be at fault.
        if (std::string(command) == "add-company") args.insert(args.begin() + 1, "New Co");
        if (std::string(command) == "restore") args.insert(args.begin() + 1, other);
        Outcome refused = AdminIn(args, {});
        EXPECT_EQ(refused.code, 1) << command;
        EXPECT_NE(refused.err.find("there is no store " + meant), std::string::npos) << command << ": " << refused.err;
        EXPECT_NE(refused.err.find("--create"), std::string::npos) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(meant)) << command << " made a store";
    }
    Outcome made = AdminIn({"add-company", "New Co", "--create", "--db", meant}, {});
    EXPECT_EQ(made.code, 0) << made.err;
    // With --create a store is made, but not the folder it would lie in.
    EXPECT_EQ(AdminIn({"list", "--create", "--db", dir.File("nowhere/x.db")}, {}).err,
              "tarvex-server admin: there is no folder " + dir.File("nowhere") + " for the new store\n");

    // No --db is given, so the settings file written above supplies the target.
    Outcome restored = AdminIn({"restore", other}, {});
    EXPECT_EQ(restored.code, 0) << restored.err;
    // rfind with position 0 finds the text only at the very start, so this tests the beginning of
    // the output and leaves the rest open.
    EXPECT_EQ(restored.out.rfind("restored " + location + " from " + other, 0), 0u) << restored.out;
    EXPECT_NE(Admin({"list"}).out.find("Other Co"), std::string::npos);
}

// Root without a role of its own name: said as what to do about it.
TEST_F(AdminTest, AnUnknownPostgresRoleIsExplained) {
    if (!TestsUsePostgres()) GTEST_SKIP() << "PostgreSQL";
    // Only the user in the connection string changes; the other parts stay as they work for the
    // remaining tests, so the role is what fails.
    const std::string stranger = std::regex_replace(location, std::regex("user=[a-z]+"), "user=nosuchrole");
    Outcome refused = AdminIn({"list", "--db", stranger}, {});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("PostgreSQL knows no role of this user"), std::string::npos) << refused.err;
}

// Keeps the permission bits, with setuid, setgid and sticky, and drops the file type. A path that
// cannot be read gives 0, which matches neither 0600 nor 0700, so an absent file fails the check.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Whoever runs it, with whatever umask: a copy of the store is as private
// as the store, since it holds every history text and the images' keys.
TEST_F(AdminTest, BackupsAndRestoresAreReadableByTheirOwnerOnly) {
    if (TestsUsePostgres()) GTEST_SKIP() << "SQLite files";
    ASSERT_EQ(Admin({"add-company", "Acme", "--history", "on"}).code, 0);
    ASSERT_EQ(Admin({"add-machine", "Acme", "Press 4"}).code, 0);
    {
        auto db = OpenStore(location);
        db->InTransaction([&](Connection& c) {
            SaveToHistory(c, 1, "s1", {"question", "a"}, AddImage(c, db->StageImage("IMAGE-BYTES", "")), 5);
        });
    }
    // With a umask of 0 nothing is masked, so the modes found below come from the command itself.
    // A strict umask would hide a file created too openly.
    const mode_t before = umask(0);
    Outcome backup = Admin({"backup", dir.File("copy.db")});
    Outcome restored = Admin({"restore", dir.File("copy.db")});
    // Put back before the first assertion: ASSERT leaves the test on failure, and the umask
    // belongs to the whole process, so later tests would run with it.
    umask(before);
    ASSERT_EQ(backup.code, 0) << backup.err;
    ASSERT_EQ(restored.code, 0) << restored.err;
    // The copy and the store restored from it are held to the same modes. A folder needs the
    // execute bit for its owner to enter it, hence 0700 beside 0600 for files.
    for (const std::string& store : {dir.File("copy.db"), location}) {
        EXPECT_EQ(ModeOf(store), 0600u) << store;
        EXPECT_EQ(ModeOf(store + "-images"), 0700u) << store;
        int images = 0;
        for (const auto& image : std::filesystem::directory_iterator(store + "-images")) {
            EXPECT_EQ(ModeOf(image.path().string()), 0600u) << image.path();
            ++images;
        }
        // Without the count, an empty image folder would pass, as the loop above would check
        // nothing.
        EXPECT_EQ(images, 1) << store;
    }

    Outcome nowhere = Admin({"backup", dir.File("missing/copy.db")});
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_EQ(nowhere.err, "tarvex-server admin: cannot write " + dir.File("missing/copy.db") +
                               ": there is no folder " + dir.File("missing") + "\n");
}

// Keys, names and removals: what an operator does when a key leaks, a
// company renames itself, or a machine is scrapped.
TEST_F(AdminTest, EverydayCommandsChangeOnlyWhatTheyName) {
    ASSERT_EQ(Admin({"add-company", "Acme", "--history", "on"}).code, 0);
    std::string oldKey = Admin({"add-company", "Beta"}).out.substr(0, 64);
    ASSERT_EQ(Admin({"add-machine", "Acme", "Press 4"}).code, 0);
    ASSERT_EQ(Admin({"add-machine", "Acme", "Lathe"}).code, 0);
    ASSERT_EQ(Admin({"add-machine", "Beta", "Press 4"}).code, 0);
    {
        auto db = OpenStore(location);
        db->InTransaction([&](Connection& c) {
            // Press 4 of Acme is machine 1, Lathe is 2 and Beta's Press 4 is 3. Each gets one
            // entry at its own second, 5, 6 and 7, which later appears as its last use.
            SaveToHistory(c, 1, "s1", {"press question", "a"}, AddImage(c, db->StageImage("PRESS-IMAGE", "")), 5);
            SaveToHistory(c, 2, "s2", {"lathe question", "a"}, std::nullopt, 6);
            SaveToHistory(c, 3, "s3", {"beta question", "a"}, std::nullopt, 7);
            // One device asks on two days: the times are 86400 seconds apart, 1 and 2 January
            // 2026. The device list must add them up to two questions and show the later date.
            CountQuestion(c, 1, "tablet-7", 0, 1767225600);
            CountQuestion(c, 1, "tablet-7", 0, 1767312000);
            // This device only agreed to the terms and never asked. Its name holds an escape
            // character, which the device list must print escaped; the literal is split so that
            // the 2 is not read as part of the hex escape.
            RecordAgreement(c, 1,
                            "glasses\x1b"
                            "2",
                            "2026-11", 1767225600);
        });
    }

    Outcome rotated = Admin({"rotate-key", "beta"});
    ASSERT_EQ(rotated.code, 0) << rotated.err;
    EXPECT_TRUE(std::regex_match(rotated.out, std::regex("[0-9a-f]{64}\n"))) << rotated.out;
    // Rotation replaces the key instead of adding a second one, so the old key stops finding the
    // company.
    EXPECT_FALSE(CompanyOfKey(oldKey)) << "the old key still works";
    EXPECT_EQ(CompanyOfKey(rotated.out.substr(0, 64))->name, "Beta");

    // Taken by Acme, since names are compared without regard to letter case; the same goes for the
    // machine name "press 4" below.
    EXPECT_EQ(Admin({"rename-company", "Beta", "ACME"}).code, 1) << "the name is taken";
    EXPECT_EQ(Admin({"rename-company", "Beta", "Beta Works"}).code, 0);
    EXPECT_EQ(Admin({"rename-machine", "Acme", "Lathe", "press 4"}).code, 1) << "the name is taken";
    EXPECT_EQ(Admin({"rename-machine", "Acme", "lathe", "Lathe 2"}).code, 0);
    EXPECT_EQ(Admin({"rename-machine", "Acme", "Drill", "Lathe 3"}).code, 1);
    // The id is still 2 after the renaming, and the entry saved under that id is still counted.
    EXPECT_EQ(Admin({"show-history", "Acme", "Lathe 2"}).out.rfind("machine 2\tLathe 2\titems=1\n", 0), 0u)
        << "the history stays with the renamed machine";

    EXPECT_EQ(Admin({"list-devices", "Acme"}).out,
              "device glasses\\u001b2\tquestions=0\tlastQuestion=-\tterms=2026-11\n"
              "device tablet-7\tquestions=2\tlastQuestion=2026-01-02\tterms=-\n");
    EXPECT_EQ(Admin({"list-devices", "Beta Works"}).out, "");

    // Removal asks for --yes. Without it the command fails, names the option and leaves the
    // machine and its entry as they were.
    Outcome unconfirmed = Admin({"remove-machine", "Acme", "Press 4"});
    EXPECT_EQ(unconfirmed.code, 1);
    EXPECT_NE(unconfirmed.err.find("--yes"), std::string::npos) << unconfirmed.err;
    EXPECT_NE(Admin({"show-history", "Acme", "Press 4"}).out.find("items=1"), std::string::npos) << "nothing went";
    Outcome removed = Admin({"remove-machine", "Acme", "Press 4", "--yes"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed the machine Press 4 of Acme and 1 history entries\n");
    // Acme's Press 4 is gone while Beta's machine of the same name keeps its entry, and the
    // remaining ids do not move up. The times are the seconds 6 and 7 given when saving.
    EXPECT_EQ(Admin({"list"}).out,
              "company 1\tAcme\thistory=on\tterms=-\twarning=\n"
              "\tmachine 2\tLathe 2\titems=1\tlastUsed=1970-01-01T00:00:06Z\n"
              "company 2\tBeta Works\thistory=off\tterms=-\twarning=\n"
              "\tmachine 3\tPress 4\titems=1\tlastUsed=1970-01-01T00:00:07Z\n");
    auto images = [&] {
        return OpenStore(location)->Read([](Connection& c) {
            Statement count = c.Prepare("SELECT COUNT(*) FROM images");
            // If the query gives no row the result is -1, so a failed count cannot pass for zero
            // images.
            return count.Step() ? count.Int(0) : -1;
        });
    };
    EXPECT_EQ(images(), 0) << "the machine's image went with its history";

    EXPECT_EQ(Admin({"remove-company", "Acme"}).code, 1);
    EXPECT_EQ(Admin({"remove-company", "Acme", "--yes"}).code, 0);
    // Acme's remaining machine went with the company, while Beta Works and its history are
    // untouched.
    EXPECT_EQ(Admin({"list"}).out,
              "company 2\tBeta Works\thistory=off\tterms=-\twarning=\n"
              "\tmachine 3\tPress 4\titems=1\tlastUsed=1970-01-01T00:00:07Z\n");
    EXPECT_EQ(Admin({"list-devices", "Acme"}).code, 1);
    EXPECT_EQ(Admin({"add-company", "Acme"}).code, 0) << "the name is free again";
    // The press text was removed with its machine and the lathe text with the company, so both
    // ways of removal must clear the words from the files too.
    if (OnDisk()) {
        EXPECT_EQ(Disk().find("press question"), std::string::npos);
        EXPECT_EQ(Disk().find("lathe question"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvex::server
