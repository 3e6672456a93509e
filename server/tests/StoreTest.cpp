// The database: its schema versions, and how long what it holds is kept.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FakeUtcClock.h"
#include "Sweeper.h"
#include "TempDir.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "store/Companies.h"
#include "store/History.h"
#include "store/Machines.h"
#include "store/Sessions.h"

namespace tarvex::server {
namespace {

constexpr std::int64_t Day = 24 * 60 * 60;

int FileVersion(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    int version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version;
}

void SetFileVersion(const std::string& path, int version) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql = "PRAGMA user_version = " + std::to_string(version);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST(StoreTest, ANewFileGetsTheCurrentSchemaAndReopensUnchanged) {
    TempDir dir;
    std::string path = dir.File("tarvex.db");
    {
        Database db(path);
        db.With([](Connection& c) { AddCompany(c, {"Acme", true, "", std::nullopt}, HashAppKey("k"), 1); });
    }
    EXPECT_EQ(FileVersion(path), CurrentSchemaVersion());
    Database reopened(path);
    auto companies = reopened.With([](Connection& c) { return ListCompanies(c); });
    ASSERT_EQ(companies.size(), 1u);
    EXPECT_EQ(companies[0].name, "Acme");
}

TEST(StoreTest, AFileFromANewerBuildIsRefused) {
    TempDir dir;
    std::string path = dir.File("tarvex.db");
    { Database db(path); }
    SetFileVersion(path, CurrentSchemaVersion() + 1);
    EXPECT_THROW(Database{path}, DatabaseError);
}

TEST(StoreTest, ForeignKeysHoldSessionsToTheirCompany) {
    TempDir dir;
    Database db(dir.File("tarvex.db"));
    EXPECT_THROW(db.With([](Connection& c) {
        RecordExchange(c, 42, "s", {"q", "a"}, std::nullopt, 1);
    }),
                 DatabaseError);
}

class RetentionTest : public ::testing::Test {
protected:
    TempDir dir;
    Database db{dir.File("tarvex.db")};
    FakeUtcClock clock;
    std::int64_t company = db.With([&](Connection& c) {
        return AddCompany(c, {"Acme", true, "", std::nullopt}, HashAppKey("k"), clock.NowSeconds());
    });
    std::int64_t machine = db.InTransaction(
        [&](Connection& c) { return FindOrAddMachine(c, company, "Press", clock.NowSeconds()).machine.id; });

    void Save() {
        db.With([&](Connection& c) { SaveToHistory(c, machine, "s", {"q", "a"}, "img", clock.NowSeconds()); });
    }
    void SetHistory(bool on) {
        db.With([&](Connection& c) { SetCompanyHistory(c, company, on, clock.NowSeconds()); });
    }
    std::int64_t Items() {
        return db.With([&](Connection& c) { return FindMachine(c, company, machine)->items; });
    }
};

TEST_F(RetentionTest, HistoryStaysWhileTheOptionIsOnHoweverOld) {
    Save();
    clock.Advance(3 * 365 * Day);
    EXPECT_EQ(Sweep(db, clock.NowSeconds()).historyItems, 0);
    EXPECT_EQ(Items(), 1);
}

TEST_F(RetentionTest, HistoryGoesSixMonthsAfterTheOptionIsSwitchedOff) {
    Save();
    SetHistory(false);
    clock.Advance(HistoryRetentionAfterOffSeconds - Day);
    SetHistory(false);  // switching off again does not restart the period
    EXPECT_EQ(Sweep(db, clock.NowSeconds()).historyItems, 0);
    clock.Advance(Day);
    EXPECT_EQ(Sweep(db, clock.NowSeconds()).historyItems, 1);
    EXPECT_EQ(Items(), 0);
}

TEST_F(RetentionTest, SwitchingHistoryBackOnKeepsWhatWasSaved) {
    Save();
    SetHistory(false);
    clock.Advance(30 * Day);
    SetHistory(true);
    clock.Advance(HistoryRetentionAfterOffSeconds);
    EXPECT_EQ(Sweep(db, clock.NowSeconds()).historyItems, 0);
    EXPECT_EQ(Items(), 1);
}

}  // namespace
}  // namespace tarvex::server
