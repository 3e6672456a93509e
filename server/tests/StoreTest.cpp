// The stores, SQLite and PostgreSQL, behave alike: their schema versions,
// what they keep, and how long they keep it.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "FakeUtcClock.h"
#include "Keys.h"
#include "PostgresCluster.h"
#include "Sweeper.h"
#include "TempDir.h"
#include "db/Backup.h"
#include "db/Migrations.h"
#include "db/PostgresStore.h"
#include "db/Store.h"
#include "store/Companies.h"
#include "store/History.h"
#include "store/Images.h"
#include "store/Machines.h"
#include "store/Pairing.h"
#include "store/Sessions.h"

// The baseline build of the hash, to hold the store's own against.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarvex::server {
namespace {

// In seconds, 86,400 of them, the unit the tests advance their clock by and hand to the sweep.
constexpr std::int64_t Day = 24 * 60 * 60;

// Reads the version with a bare SQLite connection instead of OpenStore, because opening the store
// would migrate it and the answer would then always be the current version. A file that was never
// stamped answers 0.
int SqliteVersion(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    int version = sqlite3_column_int(stmt, 0);
    // The statement goes before its connection: sqlite3_close refuses to close while a statement
    // is unfinished, and the file would stay open under the store a test opens next.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version;
}

void SetSqliteVersion(const std::string& path, int version) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql = "PRAGMA user_version = " + std::to_string(version);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Runs one SQL text on a PostgreSQL database; the first value it returns.
std::string PostgresQuery(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    // Copied into a string before PQclear, which frees the memory PQgetvalue points into. A
    // statement without rows, such as an UPDATE, and one that failed both give an empty string.
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    PQfinish(conn);
    return value;
}

// What a release left behind (server/tests/data/upgrade/make.sh): a store
// and the app keys of its two companies.
struct ReleaseStore {
    // A file path for SQLite, a connection URL for PostgreSQL; OpenStore takes either.
    std::string location;
    std::string acmeKey;
    std::string betaKey;
};

// The key file holds two words separated by white space, Acme's key first and Beta's second. With
// a word missing its key stays empty, and the lookup by that key then fails in the test, not here.
ReleaseStore ReadKeys(std::string location, const std::string& keysFile) {
    ReleaseStore store{std::move(location), "", ""};
    std::istringstream keys(ReadWholeFile(std::string(TARVEX_UPGRADE_DATA) + "/" + keysFile));
    keys >> store.acmeKey >> store.betaKey;
    return store;
}

// One kind of store: how to make a fresh one, how to read and forge its
// schema version from outside, and how to bring back the store a release
// left.
struct Backend {
    const char* name;
    // An empty string means that this kind of store cannot be had here, and SetUp skips the test.
    // SQLite gives the same path at each call in one folder, while PostgreSQL gives a new database
    // each time.
    std::function<std::string(const TempDir&)> newLocation;
    std::function<int(const std::string&)> version;
    std::function<void(const std::string&, int)> setVersion;
    // Each kind of store counts its own schema steps, so the two numbers need not agree.
    int currentVersion;
    // Takes a release's name, such as "v1", from which the names of its data and key files are
    // built, and gives back a copy the test may change.
    std::function<ReleaseStore(const TempDir&, const std::string& release)> release;
};

// Gives an empty string when no cluster can be had. The reason is dropped here; whoever gets the
// empty string asks SharedPostgres again for it, to show it in the skip message.
std::string PostgresLocation() {
    std::string reason;
    PostgresCluster* cluster = SharedPostgres(reason);
    return cluster ? cluster->NewDatabase() : "";
}

// Works on a copy in the test's own folder: opening the store migrates it, and the file in the
// upgrade data must stay as the release left it. For "v1" it copies v1.db and reads v1.keys.
ReleaseStore SqliteRelease(const TempDir& dir, const std::string& release) {
    std::string file = dir.File(release + ".db");
    std::filesystem::copy_file(std::string(TARVEX_UPGRADE_DATA) + "/" + release + ".db", file);
    return ReadKeys(file, release + ".keys");
}

// The dump goes in as an operator restores one, with psql.
ReleaseStore PostgresRelease(const TempDir&, const std::string& release) {
    std::string url = PostgresLocation();
    // ON_ERROR_STOP makes psql stop at the first failed statement and exit with an error. Without
    // it psql carries on and exits with 0, and a half-loaded dump would pass the check below. Only
    // standard output is thrown away, so psql's error messages still show.
    std::string command = PostgresBinaries() + "/psql -q -v ON_ERROR_STOP=1 -d '" + url + "' -f " +
                          TARVEX_UPGRADE_DATA + "/" + release + "-postgresql.sql >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("psql could not load the dump of " + release);
    return ReadKeys(url, release + "-postgresql.keys");
}

// The values follow the order of Backend's fields, which are filled by position: name, new
// location, read version, set version, current version, release.
const Backend Sqlite{"sqlite",
                     [](const TempDir& dir) { return dir.File("tarvex.db"); },
                     SqliteVersion,
                     SetSqliteVersion,
                     CurrentSchemaVersion(),
                     SqliteRelease};

// The version is read from the store's own table. If that table is missing the query gives an
// empty string and std::stoi throws, so a store that was never made cannot pass for version 0.
const Backend Postgres{
    "postgresql",
    [](const TempDir&) { return PostgresLocation(); },
    [](const std::string& url) { return std::stoi(PostgresQuery(url, "SELECT version FROM tarvex_schema")); },
    [](const std::string& url, int version) {
        PostgresQuery(url, "UPDATE tarvex_schema SET version = " + std::to_string(version));
    },
    CurrentPostgresSchemaVersion(),
    PostgresRelease};

// Runs each test once for each kind of store, on a store of its own. A test that reopens the store
// first resets db, which closes it, and then calls OpenStore on location. The folder is declared
// before db, so the store is destroyed while its files are still there.
class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        location = GetParam().newLocation(dir);
        // Skipping in SetUp keeps the test body from running, which matters because db is still
        // null at this point. A fixture built on this one has to look at IsSkipped itself.
        if (location.empty()) {
            std::string reason;
            SharedPostgres(reason);
            GTEST_SKIP() << "PostgreSQL store not tested: " << reason;
        }
        db = OpenStore(location);
    }

    // Adds the company under the key "k", which the pairing test looks up again. Once in a store
    // is the limit, since a second company of the same name is refused.
    std::int64_t AddAcme(Store& store, bool history = true) {
        return store.With([&](Connection& c) {
            return AddCompany(c, {"Acme", history, "", std::nullopt}, HashAppKey("k"), clock.NowSeconds());
        });
    }

    // An image written where the store keeps images, and its row.
    StoredImage AddTestImage(Connection& c, const std::string& bytes) {
        images.push_back(bytes);
        return AddImage(c, db->StageImage(images.back(), "hash of " + bytes));
    }

    TempDir dir;
    std::string location;
    std::unique_ptr<Store> db;
    FakeUtcClock clock;
    std::deque<std::string> images;  // the bytes of staged images outlive their transactions
};

TEST_P(StoreTest, ANewStoreGetsTheCurrentSchemaAndReopensUnchanged) {
    AddAcme(*db);
    // Closes the store first, so that the version is read from what was really written down and
    // the second OpenStore starts from the disk.
    db.reset();
    EXPECT_EQ(GetParam().version(location), GetParam().currentVersion);
    auto reopened = OpenStore(location);
    auto companies = reopened->With([](Connection& c) { return ListCompanies(c); });
    ASSERT_EQ(companies.size(), 1u);
    EXPECT_EQ(companies[0].name, "Acme");
}

// The first release's store after ordinary use (two companies, machines,
// questions with and without a photo): this build migrates it and finds
// everything the admin and the technicians put in it.
TEST_P(StoreTest, AStoreOfTheFirstReleaseKeepsItsCompaniesMachinesAndHistory) {
    // A store apart from the one SetUp opened: another file for SQLite, a second database for
    // PostgreSQL. db stays open beside it and is not used.
    ReleaseStore release = GetParam().release(dir, "v1");
    auto store = OpenStore(release.location);
    EXPECT_EQ(GetParam().version(release.location), GetParam().currentVersion);
    store->With([&](Connection& c) {
        EXPECT_EQ(ListCompanies(c).size(), 2u);
        auto acme = FindCompanyByKey(c, HashAppKey(release.acmeKey));
        auto beta = FindCompanyByKey(c, HashAppKey(release.betaKey));
        // A failed ASSERT leaves the lambda, not the test. That is enough here, as nothing follows
        // the lambda, and it keeps the lines below from reading an empty optional.
        ASSERT_TRUE(acme && beta) << "the app keys still open their companies";
        EXPECT_EQ(acme->name, "Acme Plant");
        EXPECT_TRUE(acme->history);
        EXPECT_EQ(acme->termsVersion, "2");
        EXPECT_EQ(beta->name, "Beta Works");
        EXPECT_FALSE(beta->history);
        EXPECT_EQ(beta->warning, "Call the shift lead first.");

        // The checks by index also pin the order of the lists: Conveyor 2 comes before Press 4,
        // and in the history below the question without a photo comes before the one with it.
        auto machines = ListMachines(c, acme->id);
        ASSERT_EQ(machines.size(), 2u);
        EXPECT_EQ(machines[0].name, "Conveyor 2");
        EXPECT_EQ(machines[0].items, 1);
        EXPECT_EQ(machines[1].name, "Press 4");
        EXPECT_EQ(machines[1].items, 2);
        EXPECT_TRUE(ListMachines(c, beta->id).empty());

        auto press = ListHistory(c, machines[1].id);
        ASSERT_EQ(press.size(), 2u);
        EXPECT_EQ(press[0].question, "The motor will not start");
        EXPECT_FALSE(press[0].image);
        EXPECT_EQ(press[1].question, "The display shows F0004");
        EXPECT_NE(press[1].reply.find("F0004"), std::string::npos);
        EXPECT_TRUE(press[1].image);
        EXPECT_EQ(press[1].sessionId, "00000000000000000000000000000001");
        EXPECT_EQ(HistoryImageBytes(c, acme->id), 18) << "the photo's bytes";
    });
}

TEST_P(StoreTest, AStoreFromANewerBuildIsRefused) {
    db.reset();
    // One version ahead is enough to stand for a later build. The tables are still those of this
    // build, so the refusal can come from nothing but the number.
    GetParam().setVersion(location, GetParam().currentVersion + 1);
    EXPECT_THROW(OpenStore(location), DatabaseError);
}

TEST_P(StoreTest, InstancesStartingTogetherMigrateOnce) {
    db.reset();
    std::string fresh = GetParam().newLocation(dir);
    // SetUp has already migrated tarvex.db, the path SQLite's newLocation gives again, so a second
    // name is needed for a file that does not exist yet. PostgreSQL's call above already made an
    // empty database.
    if (GetParam().name == std::string("sqlite")) fresh = dir.File("fresh.db");
    std::vector<std::thread> starts;
    for (int i = 0; i < 4; ++i) {
        starts.emplace_back([&] {
            try {
                // The store is closed again as soon as it is opened; what counts is that all four
                // starts get through the migration without an error.
                OpenStore(fresh);
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole test program
                // through std::terminate, so it is turned into a failure of this test.
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& start : starts) start.join();
    EXPECT_EQ(GetParam().version(fresh), GetParam().currentVersion);
}

TEST_P(StoreTest, ForeignKeysHoldSessionsToTheirCompany) {
    // No company 42 exists in a fresh store, so the session's reference has nothing to point at.
    // SQLite checks foreign keys only where they are switched on for the connection or the build;
    // a connection opened without them would accept this row.
    EXPECT_THROW(db->With([](Connection& c) {
        RecordExchange(c, 42, "s", {"q", "a"}, std::nullopt, 1);
    }),
                 DatabaseError);
}

TEST_P(StoreTest, ACompanyIsFoundByItsKeyHashAndItsNameInAnyCase) {
    std::int64_t id = db->With([&](Connection& c) {
        return AddCompany(c, {"Acme Ltd", true, "Trial", "2026-11"}, HashAppKey("key"), clock.NowSeconds());
    });
    auto byKey = db->Read([](Connection& c) { return FindCompanyByKey(c, HashAppKey("key")); });
    ASSERT_TRUE(byKey);
    EXPECT_EQ(byKey->id, id);
    EXPECT_EQ(byKey->warning, "Trial");
    EXPECT_EQ(byKey->termsVersion, "2026-11");
    EXPECT_FALSE(db->Read([](Connection& c) { return FindCompanyByKey(c, HashAppKey("other")); }));
    // The lookup drops the blanks around the name as well as ignoring case, so " acme LTD " finds
    // "Acme Ltd".
    EXPECT_EQ(db->Read([](Connection& c) { return FindCompanyByName(c, " acme LTD "); })->id, id);
    // The key differs from the first company's, so the name alone can be what the store refuses.
    EXPECT_THROW(db->With([&](Connection& c) {
        AddCompany(c, {"ACME LTD", false, "", std::nullopt}, HashAppKey("k2"), clock.NowSeconds());
    }),
                 DatabaseError)
        << "a second company of the same name";
}

TEST_P(StoreTest, APairingLinkGivesOneDeviceAKeyOfTheCompanyOnceAndOnlyBeforeItExpires) {
    const std::int64_t acme = AddAcme(*db);
    const std::int64_t now = clock.NowSeconds();
    db->InTransaction([&](Connection& c) {
        AddPairingLink(c, acme, HashAppKey("fresh"), now + 60);
        // A link that expires at the very second it is used counts as expired: this one's expiry
        // equals now, and the case below expects Expired. The fresh one has 60 seconds left.
        AddPairingLink(c, acme, HashAppKey("stale"), now);
    });
    // Each use is a transaction of its own, as separate requests would be, so the second use of a
    // link meets what the first one committed.
    const auto use = [&](const char* token, const char* device) {
        return db->InTransaction(
            [&](Connection& c) { return UsePairingLink(c, HashAppKey(token), HashAppKey(device), now); });
    };
    struct Case {
        const char* token;
        const char* device;
        PairingOutcome outcome;
    };
    // The order matters: the first row uses up "fresh", which is why the same link gives Used to
    // the second phone. The device differs in each row, so the lookups afterwards show exactly
    // which of them got a key.
    const Case cases[] = {
        {"fresh", "phone 1", PairingOutcome::Paired},
        {"fresh", "phone 2", PairingOutcome::Used},
        {"stale", "phone 3", PairingOutcome::Expired},
        {"never made", "phone 4", PairingOutcome::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(use(c.token, c.device), c.outcome) << c.token << " for " << c.device;
    const auto companyOf = [&](const char* key) {
        return db->Read([&](Connection& c) { return FindCompanyByKey(c, HashAppKey(key)); });
    };
    ASSERT_TRUE(companyOf("phone 1"));
    EXPECT_EQ(companyOf("phone 1")->id, acme);
    // The link's own token is in the list because it must not work as a key, not even after it
    // paired a phone.
    for (const char* refused : {"phone 2", "phone 3", "phone 4", "fresh"}) EXPECT_FALSE(companyOf(refused)) << refused;
    EXPECT_EQ(companyOf("k")->id, acme) << "the company's own key still works";
}

TEST_P(StoreTest, OfBrowsersRacingForOnePairingLinkOnlyOneIsPaired) {
    const std::int64_t acme = AddAcme(*db);
    const std::int64_t now = clock.NowSeconds();
    db->InTransaction([&](Connection& c) { AddPairingLink(c, acme, HashAppKey("link"), now + 60); });
    constexpr int Browsers = 6;
    std::atomic<int> paired{0};
    std::vector<std::thread> browsers;
    for (int i = 0; i < Browsers; ++i) {
        browsers.emplace_back([&, i] {
            const KeyHash device = HashAppKey("browser " + std::to_string(i));
            try {
                // A browser that loses the race either reads the link as used or has its
                // transaction fail with a DatabaseError, depending on the store and the timing.
                // Both are fine, and neither adds to the count.
                if (db->InTransaction([&](Connection& c) {
                        return UsePairingLink(c, HashAppKey("link"), device, now);
                    }) == PairingOutcome::Paired)
                    ++paired;
            } catch (const DatabaseError&) {
                // A transaction the other one beat to the row: it paired nothing.
            }
        });
    }
    for (std::thread& b : browsers) b.join();
    EXPECT_EQ(paired.load(), 1);
    // Counts the stored keys as well as the outcomes: a loser that was told no but still left its
    // key behind would show here. The -1 keeps a query without a row from passing for a count.
    const std::int64_t keys = db->Read([](Connection& c) {
        Statement q = c.Prepare("SELECT COUNT(*) FROM device_keys");
        return q.Step() ? q.Int(0) : -1;
    });
    EXPECT_EQ(keys, 1);
}

TEST_P(StoreTest, ASessionKeepsItsRecentExchangesAndItsLastImageByteForByte) {
    std::int64_t company = AddAcme(*db);
    // The length is given because the bytes hold a zero, where a plain C string would end. The
    // backslash, the quote and the bytes above 0x7f are there because they would be changed if an
    // image ever passed through text or SQL escaping.
    std::string image("\xff\xd8\0\x01\x7f\x80\\x00'\xff\xd9", 12);
    // Three exchanges more than a session keeps, q0 to q(KeptExchanges + 2), so q0, q1 and q2 fall
    // out and q3 is the oldest left. The image comes with q1, one of those dropped: it must
    // outlast its own exchange, and the later questions without a photo must not clear it.
    for (int i = 0; i < KeptExchanges + 3; ++i) {
        db->InTransaction([&](Connection& c) {
            std::optional<StoredImage> newImage;
            if (i == 1) newImage = AddTestImage(c, image);
            RecordExchange(c, company, "s1", {"q" + std::to_string(i), "a"}, newImage, clock.NowSeconds());
        });
    }
    auto context = db->Read([&](Connection& c) { return LoadSession(c, company, "s1", true); });
    ASSERT_EQ(context.earlier.size(), static_cast<std::size_t>(KeptExchanges));
    EXPECT_EQ(context.earlier.front().question, "q3");
    EXPECT_EQ(context.earlier.back().question, "q" + std::to_string(KeptExchanges + 2));
    ASSERT_TRUE(context.lastImage && context.image);
    EXPECT_EQ(db->ImageBytes(*context.lastImage), image);
    EXPECT_EQ(context.imageHash, "hash of " + image);
    EXPECT_EQ(context.image->bytes, static_cast<std::int64_t>(image.size()));
    // With the last argument false the session is loaded without its image, although it has one.
    EXPECT_FALSE(db->Read([&](Connection& c) { return LoadSession(c, company, "s1", false); }).lastImage);

    // EndSession tells whether there was a session to end, so the second call gives false instead
    // of failing.
    EXPECT_TRUE(db->With([&](Connection& c) { return EndSession(c, company, "s1"); }));
    EXPECT_FALSE(db->With([&](Connection& c) { return EndSession(c, company, "s1"); })) << "ended already";
    EXPECT_TRUE(db->Read([&](Connection& c) { return LoadSession(c, company, "s1", true); }).earlier.empty());
}

TEST_P(StoreTest, ATransactionThatFailsKeepsNothing) {
    std::int64_t company = AddAcme(*db);
    // The exchange is written before the throw, so there is something to undo. InTransaction rolls
    // back and lets the caller's own exception through.
    EXPECT_THROW(db->InTransaction([&](Connection& c) {
        RecordExchange(c, company, "s1", {"q", "a"}, std::nullopt, clock.NowSeconds());
        throw std::runtime_error("the answer could not be counted");
    }),
                 std::runtime_error);
    EXPECT_TRUE(db->Read([&](Connection& c) { return LoadSession(c, company, "s1", false); }).earlier.empty());
}

TEST_P(StoreTest, MachinesAreFoundByNameInAnyCaseAndCountTheirHistory) {
    std::int64_t company = AddAcme(*db);
    auto first = db->InTransaction([&](Connection& c) { return FindOrAddMachine(c, company, "Press 4", 1); });
    // The second spelling finds the first machine, and the name stays as it was first given. The
    // created flag is the one thing that tells the caller which of the two happened.
    auto again = db->InTransaction([&](Connection& c) { return FindOrAddMachine(c, company, "PRESS 4", 2); });
    EXPECT_TRUE(first.created);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.machine.id, first.machine.id);
    EXPECT_EQ(again.machine.name, "Press 4");
    db->InTransaction([&](Connection& c) {
        // Five bytes with a zero in the middle: the total checked below must be 5, where counting
        // up to the zero would give 3.
        SaveToHistory(c, first.machine.id, "s", {"q", "a"}, AddTestImage(c, std::string("img\0x", 5)), 100);
        SaveToHistory(c, first.machine.id, "s", {"q2", "a2"}, std::nullopt, 101);
    });
    auto machines = db->Read([&](Connection& c) { return ListMachines(c, company); });
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].items, 2);
    EXPECT_EQ(machines[0].lastUsedUtc, 101);
    EXPECT_EQ(db->Read([&](Connection& c) { return HistoryImageBytes(c, company); }), 5);
    // The store has a single company, so the next number belongs to nobody. The machine's id is
    // right, and the lookup must still fail because the company has to match too.
    EXPECT_FALSE(db->Read([&](Connection& c) { return FindMachine(c, company + 1, first.machine.id); }))
        << "another company's machine is not found";
    EXPECT_EQ(db->InTransaction([&](Connection& c) { return DeleteCompanyHistory(c, company); }), 2);
}

TEST_P(StoreTest, RecallFindsOnlyWhatTheMachineItselfStillHas) {
    std::int64_t acme = AddAcme(*db);
    std::int64_t other = db->With([&](Connection& c) {
        return AddCompany(c, {"Other", true, "", std::nullopt}, HashAppKey("k2"), clock.NowSeconds());
    });
    auto machine = [&](std::int64_t company, const char* name) {
        return db->InTransaction([&](Connection& c) { return FindOrAddMachine(c, company, name, 1).machine.id; });
    };
    std::int64_t press = machine(acme, "Press 4");
    std::int64_t conveyor = machine(acme, "Conveyor 2");
    std::int64_t othersPress = machine(other, "Press 4");
    db->InTransaction([&](Connection& c) {
        SaveToHistory(c, press, "s1", {"The motor will not start", "Check the supply."}, std::nullopt, 100);
        SaveToHistory(c, press, "s1", {"Guard door switch loose", "Tighten it."}, std::nullopt, 101);
        SaveToHistory(c, conveyor, "s1", {"conveyor motor will not start", "Conveyor's answer."}, std::nullopt, 102);
        SaveToHistory(c, othersPress, "s9", {"motor will not start", "Other's answer."}, std::nullopt, 103);
    });
    auto recall = [&](std::int64_t company, std::int64_t id, const char* session) {
        return db->Read([&](Connection& c) {
            // Either word may match: the question found holds "motor" and "start" but not
            // "starting" as written, and the guard door question shares nothing with them. The
            // last two arguments are how many of the latest exchanges to look at and how many to
            // return at most.
            return RecallFromHistory(c, company, id, session, {"motor", "starting"}, 500, 5);
        });
    };
    auto found = recall(acme, press, "s2");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].question, "The motor will not start");
    EXPECT_EQ(found[0].reply, "Check the supply.");
    EXPECT_EQ(found[0].createdUtc, 100);
    EXPECT_TRUE(recall(acme, press, "s1").empty()) << "the session's own exchanges are its context already";
    EXPECT_TRUE(recall(other, press, "s2").empty()) << "another company's machine";
    EXPECT_EQ(recall(other, othersPress, "s2").at(0).reply, "Other's answer.");

    db->With([&](Connection& c) { SetCompanyHistory(c, acme, false, clock.NowSeconds()); });
    EXPECT_TRUE(recall(acme, press, "s2").empty()) << "history off: on its way out";
    // History is switched on again before the deletion. While it is off recall gives nothing
    // anyway, so the empty results below would prove nothing about what was deleted.
    db->With([&](Connection& c) { SetCompanyHistory(c, acme, true, clock.NowSeconds()); });
    db->InTransaction([&](Connection& c) { DeleteCompanyHistory(c, acme); });
    EXPECT_TRUE(recall(acme, press, "s2").empty()) << "deleted";
    EXPECT_TRUE(recall(acme, conveyor, "s2").empty()) << "deleted";
}

// A question looks back over the machine's latest exchanges only, newest
// first, so an ask costs the same however long the history grows.
TEST_P(StoreTest, RecallLooksAtTheMachinesLatestExchangesNewestFirst) {
    std::int64_t company = AddAcme(*db);
    std::int64_t press = 0, lathe = 0;
    db->InTransaction([&](Connection& c) {
        press = FindOrAddMachine(c, company, "Press 4", 1).machine.id;
        lathe = FindOrAddMachine(c, company, "Lathe", 1).machine.id;
        // One running time for both machines: the press gets 100, 102, 104 and 106, the lathe the
        // odd times between, and the asking session's own exchange comes last at 108. Newest first
        // is therefore the reverse of the order of saving.
        int at = 100;
        for (const char* question : {"motor hums (1)", "motor trips (2)", "guard open", "motor hot (3)"}) {
            SaveToHistory(c, press, "s1", {question, "a"}, std::nullopt, at++);
            SaveToHistory(c, lathe, "s1", {"motor", "a"}, std::nullopt, at++);  // never the press's
        }
        SaveToHistory(c, press, "now", {"motor again", "a"}, std::nullopt, at++);  // the asking session's
    });
    // The window counts the machine's exchanges before the session and the words are looked at.
    // With a window of 4 it takes in "motor again", "motor hot (3)", "guard open" and "motor trips
    // (2)"; the first is the asking session's own and the third has no match, so two are left.
    // With a window of 1 the session's own exchange uses it up and nothing is found.
    const struct {
        int window, most;
        std::vector<std::string> found;
    } cases[] = {
        {100, 5, {"motor hot (3)", "motor trips (2)", "motor hums (1)"}},
        {100, 2, {"motor hot (3)", "motor trips (2)"}},
        {4, 5, {"motor hot (3)", "motor trips (2)"}},  // the last four include the asking session's
        {1, 5, {}},
    };
    for (const auto& test : cases) {
        auto recalled = db->Read([&](Connection& c) {
            return RecallFromHistory(c, company, press, "now", {"motor"}, test.window, test.most);
        });
        std::vector<std::string> questions;
        for (const RecalledExchange& exchange : recalled) questions.push_back(exchange.question);
        EXPECT_EQ(questions, test.found) << "window " << test.window << ", most " << test.most;
    }
}

// Adds a company with history on and one machine to the store of StoreTest, and moves the clock by
// hand, so a retention period passes at once. Save stores three image bytes with each entry, which
// is the number the totals are checked against.
class RetentionTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The skip in the parent's SetUp returns from that function alone. Without this check the
        // next line would use a db that is null.
        if (IsSkipped()) return;
        company = AddAcme(*db);
        machine = db->InTransaction(
            [&](Connection& c) { return FindOrAddMachine(c, company, "Press", clock.NowSeconds()).machine.id; });
    }
    void Save() {
        db->InTransaction([&](Connection& c) {
            SaveToHistory(c, machine, "s", {"q", "a"}, AddTestImage(c, "img"), clock.NowSeconds());
        });
    }
    void SetHistory(bool on) {
        db->With([&](Connection& c) { SetCompanyHistory(c, company, on, clock.NowSeconds()); });
    }
    // Reads the total kept with the machine, not a count of the history rows.
    std::int64_t Items() {
        return db->With([&](Connection& c) { return FindMachine(c, company, machine)->items; });
    }
    // Counts the rows of the images table, which both kinds of store have, whether a session or
    // history refers to them.
    std::int64_t ImageCount() {
        return db->Read([](Connection& c) {
            Statement query = c.Prepare("SELECT COUNT(*) FROM images");
            return query.Step() ? query.Int(0) : -1;
        });
    }
    std::int64_t company = 0;
    std::int64_t machine = 0;
};

TEST_P(RetentionTest, HistoryStaysWhileTheOptionIsOnHoweverOld) {
    Save();
    clock.Advance(3 * 365 * Day);
    EXPECT_EQ(Sweep(*db, clock.NowSeconds()).historyItems, 0);
    EXPECT_EQ(Items(), 1);
}

TEST_P(RetentionTest, HistoryGoesSixMonthsAfterTheOptionIsSwitchedOff) {
    Save();
    SetHistory(false);
    clock.Advance(HistoryRetentionAfterOffSeconds - Day);
    // If this second call set the date anew, just one day would have passed at the last sweep and
    // the entry would still be there.
    SetHistory(false);  // switching off again does not restart the period
    EXPECT_EQ(Sweep(*db, clock.NowSeconds()).historyItems, 0);
    clock.Advance(Day);
    // The period is now over to the second, and that is enough: history goes when exactly the full
    // period has passed, unlike a session, which is still kept at exactly its idle limit.
    EXPECT_EQ(Sweep(*db, clock.NowSeconds()).historyItems, 1);
    EXPECT_EQ(Items(), 0);
}

TEST_P(RetentionTest, SwitchingHistoryBackOnKeepsWhatWasSaved) {
    Save();
    SetHistory(false);
    clock.Advance(30 * Day);
    SetHistory(true);
    // A full period after switching back on, and more since it was switched off. Had the first
    // date been kept, this sweep would delete the entry.
    clock.Advance(HistoryRetentionAfterOffSeconds);
    EXPECT_EQ(Sweep(*db, clock.NowSeconds()).historyItems, 0);
    EXPECT_EQ(Items(), 1);
}

TEST_P(RetentionTest, IdleSessionsGoAfterADay) {
    db->InTransaction([&](Connection& c) {
        RecordExchange(c, company, "s1", {"q", "a"}, AddTestImage(c, "img"), clock.NowSeconds());
    });
    clock.Advance(SessionIdleSeconds);
    EXPECT_EQ(Sweep(*db, clock.NowSeconds()).sessions, 0) << "exactly a day idle is kept";
    clock.Advance(1);
    SweepResult swept = Sweep(*db, clock.NowSeconds());
    EXPECT_TRUE(swept.ran);
    EXPECT_EQ(swept.sessions, 1);
}

// The running totals an ask reads instead of counting: after every kind of
// change they match a recount of the rows.
TEST_P(RetentionTest, RunningTotalsMatchARecountThroughEveryChange) {
    std::int64_t other = db->InTransaction(
        [&](Connection& c) { return FindOrAddMachine(c, company, "Lathe", clock.NowSeconds()).machine.id; });
    auto save = [&](std::int64_t to, std::optional<std::string> image) {
        db->InTransaction([&](Connection& c) {
            std::optional<StoredImage> stored;
            if (image) stored = AddTestImage(c, *image);
            SaveToHistory(c, to, "s", {"q", "a"}, stored, clock.NowSeconds());
        });
    };
    // The three numbers are the totals after the step, not what the step adds. The steps build on
    // each other, in the store as well as in the clock, so moving or removing one changes the
    // numbers of those after it.
    struct Step {
        const char* what;
        std::function<void()> run;
        std::int64_t pressItems, latheItems, imageBytes;
    };
    const std::vector<Step> steps = {
        {"a saved image", [&] { save(machine, std::string(5, 'x')); }, 1, 0, 5},
        {"text without an image", [&] { save(machine, std::nullopt); }, 2, 0, 5},
        {"another machine", [&] { save(other, std::string(3, 'y')); }, 2, 1, 8},
        {"a session ending",
         [&] {
             // The image belongs to the session alone, so its three bytes must not enter the
             // history total, which stays at 8 both when the session takes it and when it ends.
             db->InTransaction([&](Connection& c) {
                 RecordExchange(c, company, "s", {"q", "a"}, AddTestImage(c, "img"), 1);
             });
             db->InTransaction([&](Connection& c) { EndSession(c, company, "s"); });
         },
         2, 1, 8},
        {"one batch of a larger delete-history",
         [&] {
             // Three entries are there already, so this makes DeletionBatch + 3. One call deletes
             // a single batch, beginning with the oldest: the three old ones go with all but three
             // of the new, which leaves the lathe three entries of one byte each.
             for (int i = 0; i < DeletionBatch; ++i) save(other, std::string(1, 'b'));
             db->InTransaction([&](Connection& c) { DeleteCompanyHistory(c, company); });
         },
         0, 3, 3},
        {"delete-history", [&] { db->InTransaction([&](Connection& c) { DeleteCompanyHistory(c, company); }); }, 0, 0,
         0},
        {"saved again", [&] { save(other, std::string(7, 'z')); }, 0, 1, 7},
        {"expiry",
         [&] {
             SetHistory(false);
             clock.Advance(HistoryRetentionAfterOffSeconds);
             Sweep(*db, clock.NowSeconds());
         },
         0, 0, 0},
        {"switched back on",
         [&] {
             // History was off long enough to expire in the step before. Switching it on must
             // clear that date, or the sweep two lines down would take the new entry at once.
             SetHistory(true);
             save(machine, std::string(2, 'w'));
             Sweep(*db, clock.NowSeconds());
         },
         1, 0, 2},
    };
    for (const Step& step : steps) {
        step.run();
        auto items = [&](std::int64_t id) {
            return db->Read([&](Connection& c) { return FindMachine(c, company, id)->items; });
        };
        EXPECT_EQ(items(machine), step.pressItems) << step.what;
        EXPECT_EQ(items(other), step.latheItems) << step.what;
        EXPECT_EQ(db->Read([&](Connection& c) { return HistoryImageBytes(c, company); }), step.imageBytes) << step.what;
        // Returns how many totals it had to correct, so 0 means that they already matched the
        // rows. It also puts a wrong total right, so a fault in one step does not show up again as
        // a failure of the next.
        EXPECT_EQ(db->InTransaction([](Connection& c) { return RebuildHistoryTotals(c); }), 0)
            << step.what << ": a recount found a total that was off";
    }
}

TEST_P(RetentionTest, TheRecountCorrectsTotalsThatDrifted) {
    Save();
    Save();
    // Written past the functions that keep the totals. With one machine and one company, each
    // statement spoils a single total, hence the 2 below; the true values are two entries and
    // twice three bytes.
    db->With([](Connection& c) {
        c.Exec("UPDATE machines SET items = 40");
        c.Exec("UPDATE companies SET history_image_bytes = 1");
    });
    EXPECT_EQ(db->InTransaction([](Connection& c) { return RebuildHistoryTotals(c); }), 2);
    EXPECT_EQ(Items(), 2);
    EXPECT_EQ(db->Read([&](Connection& c) { return HistoryImageBytes(c, company); }), 6);
}

// The name is a plain C string, and comparing it with a literal directly would compare addresses.
bool IsSqlite(const Backend& backend) { return std::string(backend.name) == "sqlite"; }

// The image files in the folder beside an SQLite database.
std::vector<std::string> ImageFileNames(const std::string& location) {
    std::vector<std::string> names;
    std::error_code none;
    // With an error code the iterator does not throw: a folder that does not exist simply gives no
    // names.
    for (const auto& entry : std::filesystem::directory_iterator(location + "-images", none)) {
        std::string name = entry.path().filename().string();
        // Names with a leading dot are the store's own, the spares and .writers, and not images.
        if (name[0] != '.') names.push_back(name);
    }
    return names;
}

// A crash between writing an image and the transaction that refers to it
// leaves a file no row names; the next start removes it, and only it.
TEST_P(StoreTest, ARestartSweepsWhatACrashLeftAndKeepsEveryImageInUse) {
    std::int64_t company = AddAcme(*db);
    db->InTransaction([&](Connection& c) {
        RecordExchange(c, company, "kept", {"q", "a"}, AddTestImage(c, "kept image"), 1);
        AddTestImage(c, "referred to by nothing");  // as when rows went with their company
    });
    // Staged outside a transaction, so no row will ever name it. In SQLite's case this leaves a
    // file behind; PostgreSQL writes an image together with its row, so there is nothing to leave.
    db->StageImage("lost image", "");  // and the process died before its transaction
    db.reset();

    auto restarted = OpenStore(location);
    TidyResult tidied = TidyAtStart(*restarted);
    // The row without a reference is counted here and its file goes with it. It is not counted
    // among the orphan files, which are those without a row, so the two kinds add up to two files
    // removed and one left.
    EXPECT_EQ(tidied.images, 1);
    if (IsSqlite(GetParam())) {
        EXPECT_EQ(tidied.orphanFiles, 1);
        EXPECT_EQ(ImageFileNames(location).size(), 1u);
    }
    auto context = restarted->Read([&](Connection& c) { return LoadSession(c, company, "kept", true); });
    ASSERT_TRUE(context.lastImage);
    EXPECT_EQ(restarted->ImageBytes(*context.lastImage), "kept image");
    EXPECT_EQ(TidyAtStart(*restarted).orphanFiles, 0) << "nothing left to sweep";
}

TEST_P(StoreTest, AnImageAnotherLiveWriterIsAboutToCommitIsNotSwept) {
    if (!IsSqlite(GetParam())) GTEST_SKIP() << "PostgreSQL writes an image with its row";
    auto other = OpenStore(location);  // another process on the same file
    StagedImage pending = other->StageImage("pending image", "");
    // The first store closes while the other stays open with its image staged and not yet
    // committed. To the store that starts next the file looks like one left by a crash, and it
    // must notice that a writer is still alive.
    db.reset();
    auto restarted = OpenStore(location);
    EXPECT_EQ(TidyAtStart(*restarted).orphanFiles, 0);
    EXPECT_EQ(ImageFileNames(location), std::vector<std::string>{pending.name});
}

// A replaced image's file carries a later image under its first name, cut
// to its length when it held a longer one; in between it is no image's, and
// spares left when the store closes go, as do those of a process that died.
// A crash that loses the rename back leaves the image readable, and the next
// start puts its name back.
TEST_P(StoreTest, AReplacedImagesFileCarriesALaterImage) {
    if (!IsSqlite(GetParam())) GTEST_SKIP() << "PostgreSQL keeps images in its tables";
    std::int64_t company = AddAcme(*db);
    // The inode number stays with a file when it is renamed or written over, and a newly made file
    // beside it has another. Equal numbers therefore show that the same file was used again, which
    // the name alone would not.
    auto fileNumber = [&] {
        struct stat status {};
        EXPECT_EQ(::stat((location + "-images/" + ImageFileNames(location).at(0)).c_str(), &status), 0);
        return status.st_ino;
    };
    auto ask = [&](const std::string& image) {
        db->InTransaction([&](Connection& c) {
            RecordExchange(c, company, "s", {"q", "a"}, AddTestImage(c, image), 1);
        });
    };
    ask(std::string(300000, 'a'));
    auto first = fileNumber();
    std::vector<std::string> firstName = ImageFileNames(location);
    // The first file is still in use while this image is written, so it goes into a second file,
    // and the first becomes the spare. The next ask takes that spare, cuts it from 300,000
    // characters to the short image, and leaves the second file as the spare.
    ask(std::string(200000, 'b'));
    ask("short image");
    EXPECT_EQ(ImageFileNames(location), firstName);
    EXPECT_EQ(fileNumber(), first) << "the first image's file, written over";
    auto context = db->Read([&](Connection& c) { return LoadSession(c, company, "s", true); });
    EXPECT_EQ(db->ImageBytes(*context.lastImage), "short image");

    // Unlike ImageFileNames this counts the spares too; the one name left out is .writers.
    auto everyFile = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(location + "-images")) {
            if (entry.path().filename() != ".writers") names.push_back(entry.path().filename().string());
        }
        return names;
    };
    EXPECT_EQ(everyFile().size(), 2u) << "the image and one spare";
    db.reset();
    EXPECT_EQ(everyFile().size(), 1u) << "the spare went with the store";

    // A crash lost the rename that gave the image's file its name back.
    std::string name = firstName.at(0);
    // Done while the store is closed, to leave the folder as a crash would: the image still sits
    // under its spare's name, though its row gives the plain one. The file written next to it is a
    // spare that no row knows.
    std::filesystem::rename(location + "-images/" + name, location + "-images/.spare-" + name);
    std::ofstream(location + "-images/.spare-00112233445566778899aabbccddeeff") << "left by a crash";
    auto restarted = OpenStore(location);
    auto found = restarted->Read([&](Connection& c) { return LoadSession(c, company, "s", true); });
    // Read before TidyAtStart runs, so the image has to be found under the spare's name. The
    // tidying afterwards must tell the two spares apart, since deleting by the name's form alone
    // would lose the image.
    EXPECT_EQ(restarted->ImageBytes(*found.lastImage), "short image") << "read under the spare's name";
    EXPECT_EQ(TidyAtStart(*restarted).orphanFiles, 1) << "only the spare no row names";
    EXPECT_EQ(everyFile(), firstName) << "the image has its name back";
    EXPECT_EQ(restarted->ImageBytes(*found.lastImage), "short image");
}

// Spares hold room on the disk: a removed file beyond their bound is
// deleted, however few spares there are.
TEST_P(StoreTest, SparesHoldABoundedRoomOnTheDisk) {
    if (!IsSqlite(GetParam())) GTEST_SKIP() << "PostgreSQL keeps images in its tables";
    std::vector<StagedImage> staged;
    for (const char* image : {"first", "second"}) {
        staged.push_back(db->StageImage(image, ""));
        // As large as a big photo would be, without writing one.
        std::filesystem::resize_file(location + "-images/" + staged.back().name, 40 * 1024 * 1024);
    }
    for (const StagedImage& image : staged) db->UnstageImage(image);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(location + "-images")) {
        if (entry.path().filename() != ".writers") left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{".spare-" + staged[0].name});
}

// A backup copies the rows at one moment and the files after: a file whose
// image was dropped meanwhile may already carry a later image under the
// same name. Its row's image is left out of the copy, not copied broken.
TEST_P(StoreTest, ABackupLeavesOutAnImageWhoseFileNowCarriesAnother) {
    if (!IsSqlite(GetParam())) GTEST_SKIP() << "a PostgreSQL store is backed up with pg_dump";
    std::int64_t company = AddAcme(*db);
    std::map<std::string, std::string> files;
    for (const char* session : {"dropped", "kept"}) {
        db->InTransaction([&](Connection& c) {
            StoredImage image = AddTestImage(c, std::string("image of ") + session);
            RecordExchange(c, company, session, {"q", "a"}, image, 1);
            Statement name = c.Prepare("SELECT name FROM images WHERE id = ?1");
            name.Bind(1, image.id);
            name.Step();
            // The path is looked up through the row, because the file's name says nothing of the
            // session it belongs to.
            files[session] = location + "-images/" + name.Text(0);
        });
    }
    // Puts another image's file under the dropped one's name while the row stays as it was, which
    // is what a backup meets when a file was used again after the rows were copied. The file can
    // be read in full, so a check that it exists would not notice.
    std::filesystem::copy_file(files["kept"], files["dropped"], std::filesystem::copy_options::overwrite_existing);

    std::ostringstream out;
    BackUpSqlite(location, dir.File("copy.db"), out);
    EXPECT_NE(out.str().find("1 images dropped while the backup ran were left out"), std::string::npos) << out.str();
    // Closed before the copy is opened, so what is read below comes from the copy's own files.
    db.reset();
    auto copy = OpenStore(dir.File("copy.db"));
    auto dropped = copy->Read([&](Connection& c) { return LoadSession(c, company, "dropped", true); });
    EXPECT_FALSE(dropped.lastImage);
    auto kept = copy->Read([&](Connection& c) { return LoadSession(c, company, "kept", true); });
    ASSERT_TRUE(kept.lastImage);
    EXPECT_EQ(copy->ImageBytes(*kept.lastImage), "image of kept");
}

// Whichever way an image goes, nothing on disk can read it back afterwards:
// its row, and with it its file's key, is gone, and so is its file.
TEST_P(RetentionTest, WhatIsDeletedLeavesNoImageOnDisk) {
    auto inSession = [&](const std::string& session) {
        db->InTransaction([&](Connection& c) {
            RecordExchange(c, company, session, {"q", "a"}, AddTestImage(c, "session image"), clock.NowSeconds());
        });
    };
    // One image with two references, from the session and from history. It has to stay when the
    // session ends and go with the last of the two.
    auto inBoth = [&] {
        db->InTransaction([&](Connection& c) {
            StoredImage image = AddTestImage(c, "shared image");
            RecordExchange(c, company, "both", {"q", "a"}, image, clock.NowSeconds());
            SaveToHistory(c, machine, "both", {"q", "a"}, image, clock.NowSeconds());
        });
    };
    auto end = [&](const char* session) {
        db->With([&](Connection& c) { EndSession(c, company, session); });
        // A deleted row can still be read in the write-ahead log until the log is emptied, and the
        // row held the file's key. The two cases that go through Sweep make no such call, so Sweep
        // has to see to it on its own.
        db->TruncateLog();
    };
    auto deleteHistory = [&] {
        db->InTransaction([&](Connection& c) { DeleteCompanyHistory(c, company); });
        db->TruncateLog();
    };
    struct Case {
        const char* what;
        std::function<void()> keep, remove;
    };
    const std::vector<Case> cases = {
        {"a session that ends", [&] { inSession("ends"); }, [&] { end("ends"); }},
        {"an idle session", [&] { inSession("idle"); },
         [&] {
             // One second past the limit, as a session idle for exactly the limit is kept.
             clock.Advance(SessionIdleSeconds + 1);
             Sweep(*db, clock.NowSeconds());
         }},
        {"delete-history", [&] { Save(); }, deleteHistory},
        {"expiry", [&] { Save(); },
         [&] {
             SetHistory(false);
             clock.Advance(HistoryRetentionAfterOffSeconds);
             Sweep(*db, clock.NowSeconds());
             // The cases share one company, so the option is put back for the one that follows.
             SetHistory(true);
         }},
        {"a session's image that history kept too", inBoth,
         [&] {
             end("both");
             EXPECT_EQ(ImageCount(), 1) << "history still keeps it";
             deleteHistory();
         }},
    };
    for (const Case& test : cases) {
        test.keep();
        // The keys are noted while the rows still exist; after the removal there would be nothing
        // left to search the disk for.
        std::vector<std::string> keys = db->Read([](Connection& c) {
            std::vector<std::string> found;
            Statement query = c.Prepare("SELECT file_key FROM images WHERE file_key IS NOT NULL");
            while (query.Step()) found.push_back(query.Blob(0));
            return found;
        });
        test.remove();
        EXPECT_EQ(ImageCount(), 0) << test.what;
        if (!IsSqlite(GetParam())) continue;
        // Without a key the search below would find nothing and pass without having checked
        // anything.
        ASSERT_FALSE(keys.empty()) << test.what;
        std::string disk = ReadEveryFile(dir.Path());
        for (const std::string& key : keys) EXPECT_EQ(disk.find(key), std::string::npos) << test.what;
        EXPECT_TRUE(ImageFileNames(location).empty()) << test.what;
    }
}

// A photo's fingerprint is XXH3's 128 bits, whichever way this processor
// computes them: those stored by another machine or build still match. The
// lengths cross the hash's short, medium and striped inputs.
TEST(ImageFingerprintTest, IsTheSameXxh3OnEveryProcessor) {
    std::string bytes(1024 * 1024 + 7, '\0');
    std::uint32_t state = 1;
    // A simple generator with a fixed start, so the bytes are the same in each run and on each
    // machine. The state wraps at 32 bits, which is well defined for an unsigned type, and the top
    // eight bits are used because the low ones of such a generator repeat soon.
    for (char& byte : bytes) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    // The seven bytes over the mebibyte make an input that does not end on a round boundary. The
    // ranges below then go through the lengths one by one, the empty input included, since faults
    // in a hash tend to sit where it changes its way of reading.
    std::vector<std::size_t> lengths = {1024 * 1024, bytes.size()};
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n = 1000; n <= 1100; ++n) lengths.push_back(n);
    for (std::size_t n : lengths) {
        XXH128_canonical_t expected;
        // The canonical form has a fixed byte order, so the expected bytes do not depend on how
        // this processor stores integers.
        XXH128_canonicalFromHash(&expected, XXH3_128bits(bytes.data(), n));
        ASSERT_EQ(ImageFingerprint(std::string_view(bytes).substr(0, n)),
                  std::string(reinterpret_cast<const char*>(expected.digest), sizeof expected.digest))
            << "length " << n;
    }
}

// Tables belong to the role that made them: a schema made or upgraded by
// another role than the service's (an operator's "postgres") would deny the
// service its own tables. Only the owner changes it; another role is told
// which to connect as, and nothing is changed.
TEST(PostgresOwnerTest, OnlyTheOwnerMakesOrUpgradesTheSchema) {
    std::string url = PostgresLocation();
    if (url.empty()) {
        std::string reason;
        SharedPostgres(reason);
        GTEST_SKIP() << "PostgreSQL store not tested: " << reason;
    }
    // Roles belong to the whole cluster, not to one database, so an earlier test run on the same
    // cluster may have made this one. CREATE ROLE has no IF NOT EXISTS, hence the block around it.
    PostgresQuery(url,
                  "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'operator') "
                  "THEN CREATE ROLE operator LOGIN; END IF; END $$");
    // With this right PostgreSQL itself would let the operator create the tables, so the refusal
    // has to come from the store's own check.
    PostgresQuery(url, "GRANT CREATE ON SCHEMA public TO operator");
    const std::string asOperator = std::regex_replace(url, std::regex("user=tarvex"), "user=operator");
    // Tries to open the store as the operator and gives back the message of the refusal. "opened"
    // stands for no refusal at all and holds none of the texts looked for, so the checks then fail
    // and show it.
    auto refusal = [&] {
        try {
            PostgresStore store(asOperator, 2);
        } catch (const DatabaseError& e) {
            return std::string(e.what());
        }
        return std::string("opened");
    };
    EXPECT_NE(refusal().find("only its owner, the role tarvex, may make it (this is the role operator)"),
              std::string::npos)
        << refusal();
    // The refusal has to come before the first table is made, or the operator would own part of
    // the schema.
    EXPECT_EQ(PostgresQuery(url, "SELECT COUNT(*) FROM pg_tables WHERE tablename = 'tarvex_schema'"), "0");

    { PostgresStore made(url, 2); }
    EXPECT_EQ(PostgresQuery(url, "SELECT tableowner FROM pg_tables WHERE tablename = 'images'"), "tarvex");
    EXPECT_NE(refusal().find("the role operator may not use the Tarvex schema"), std::string::npos) << refusal();
    // Given the right to read it, but with a later build's step still to come.
    PostgresQuery(url, "GRANT SELECT ON tarvex_schema TO operator");
    // Makes one upgrade step due. The operator can now read the version, so this reaches the check
    // on who may upgrade and not the one on who may use the schema.
    PostgresQuery(url, "UPDATE tarvex_schema SET version = version - 1");
    EXPECT_NE(refusal().find("which only its owner, the role tarvex, may do"), std::string::npos) << refusal();
    // Still one behind: the refused start neither ran the step nor wrote the new number.
    EXPECT_EQ(PostgresQuery(url, "SELECT version FROM tarvex_schema"),
              std::to_string(CurrentPostgresSchemaVersion() - 1));
}

// A new photo in every ask replaces the session's image: each replaced one
// leaves its bytes dead in the table until a vacuum frees their room.
TEST(PostgresVacuumTest, TheStoreVacuumsAfterImagesGoAndTheTableStaysBounded) {
    std::string url = PostgresLocation();
    if (url.empty()) {
        std::string reason;
        SharedPostgres(reason);
        GTEST_SKIP() << "PostgreSQL store not tested: " << reason;
    }
    PostgresStore store(url, 2, DefaultStoreTimeoutSeconds, PostgresStore::Vacuum::ByOwner);
    std::int64_t company = store.With([](Connection& c) {
        return AddCompany(c, {"Acme", false, "", std::nullopt}, HashAppKey("k"), 0);
    });
    std::string photo(256 * 1024, '\x5a');
    // No number means a question without a photo. ask(0) does send one, because an optional
    // holding 0 is not empty. The bytes are the same each time and just the hash differs; they
    // live outside the lambda and so outlast each transaction.
    auto ask = [&](std::optional<int> newPhoto) {
        store.InTransaction([&](Connection& c) {
            std::optional<StoredImage> image;
            if (newPhoto) image = AddImage(c, store.StageImage(photo, "hash " + std::to_string(*newPhoto)));
            RecordExchange(c, company, "s1", {"q", "a"}, image, 0);
        });
    };

    ask(0);
    EXPECT_FALSE(store.VacuumIfDue()) << "the first image replaced none";
    constexpr int Photos = 40;
    for (int i = 1; i < Photos; ++i) {
        ask(i);
        // Each new photo deletes the one before it, and a single deleted image already makes a
        // vacuum due. The call does that vacuum, so the question without a photo that follows
        // finds nothing due.
        EXPECT_TRUE(store.VacuumIfDue()) << "photo " << i;
        ask(std::nullopt);
        EXPECT_FALSE(store.VacuumIfDue()) << "a text ask after photo " << i;
    }
    // The replacement is undone with everything else, so the deletion it would have caused must
    // not be remembered as a reason to vacuum.
    EXPECT_THROW(store.InTransaction([&](Connection& c) {
        RecordExchange(c, company, "s1", {"q", "a"}, AddImage(c, store.StageImage(photo, "hash rolled back")), 0);
        throw std::runtime_error("rolled back");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store.VacuumIfDue()) << "a rollback deleted nothing";
    EXPECT_TRUE(store.With([&](Connection& c) { return EndSession(c, company, "s1"); }));
    EXPECT_TRUE(store.VacuumIfDue()) << "the ended session's image";

    // Without the vacuums the tables would hold all 40 photos (10 MB).
    std::int64_t onDisk = std::stoll(
        PostgresQuery(url, "SELECT pg_total_relation_size('images') + pg_total_relation_size('image_chunks')"));
    // Room for eight photos, 2 MiB, where one is live at a time. The sizes read above include
    // indexes and out-of-line storage, so some slack over a single photo is needed.
    EXPECT_LT(onDisk, 8 * static_cast<std::int64_t>(photo.size()));
}

// The steps of SQLite's machine that the store's connections run, counted
// through an extension every new connection loads.
std::atomic<std::int64_t> machineSteps{0};

// SQLite calls this as it runs a statement, and any answer but 0 would interrupt that statement.
int CountStep(void*) {
    ++machineSteps;
    return 0;
}

// Has the form of an extension's entry point, so SQLite runs it for each new connection, including
// those the store opens out of the test's reach. The 1 asks for a call at each step of the
// machine, not at every so many.
int CountStepsOf(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(db, 1, CountStep, nullptr);
    return SQLITE_OK;
}

// Statistics an operator took by hand while the store was small must not
// turn the lookups an ask or a start makes into scans of what came since:
// the session's image, the machine's recalled history, the recount.
TEST(SqliteStatisticsTest, StatisticsTakenOnASmallStoreDoNotMakeLookupsScan) {
    TempDir dir;
    std::string file = dir.File("tarvex.db");
    std::int64_t company = 0, machine = 0;
    std::string photo = "photo";
    {
        auto store = OpenStore(file);
        company = store->With([](Connection& c) {
            return AddCompany(c, {"Acme", true, "", std::nullopt}, HashAppKey("k"), 1);
        });
        // One image, one session and one history entry: small enough that statistics taken now
        // make reading a whole table look as cheap as using an index.
        store->InTransaction([&](Connection& c) {
            machine = FindOrAddMachine(c, company, "Press 4", 1).machine.id;
            StoredImage image = AddImage(c, store->StageImage(photo, "hash"));
            RecordExchange(c, company, "s", {"q", "a"}, image, 1);
            SaveToHistory(c, machine, "s", {"The motor will not start", "Check the supply."}, image, 1);
        });
    }
    constexpr int Later = 5000;  // images and exchanges saved after the statistics
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    // ANALYZE runs before the inserts, so the statistics go on describing the small store. The
    // rows are then made in SQL, 5,000 images of one byte and a history entry for each of them;
    // the first photo has five bytes and is not among those.
    std::string fill = "ANALYZE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(Later) +
                       ") INSERT INTO images (name, bytes) SELECT 'later ' || i, 1 FROM n; "
                       "INSERT INTO history_items (machine_id, session_id, created_utc, question, reply) "
                       "SELECT " +
                       std::to_string(machine) + ", 'old', 1, 'motor hums', 'a' FROM images WHERE bytes = 1";
    ASSERT_EQ(sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    auto entry = reinterpret_cast<void (*)()>(CountStepsOf);
    // Applies to connections opened from now on, so it has to come before OpenStore. It is
    // cancelled after the last measurement, or the connections of later tests would be counted as
    // well.
    sqlite3_auto_extension(entry);
    auto store = OpenStore(file);
    auto steps = [&](const std::function<void(Connection&)>& use) {
        // Set to zero before each use, so a figure covers one transaction, its begin and commit
        // included, and not the opening of the store.
        machineSteps = 0;
        store->InTransaction(use);
        return machineSteps.load();
    };
    std::int64_t session = steps([&](Connection& c) { LoadSession(c, company, "s", true); });
    std::int64_t recall = steps(
        [&](Connection& c) { EXPECT_EQ(RecallFromHistory(c, company, machine, "new", {"motor"}, 500, 5).size(), 5u); });
    std::int64_t recount = steps([](Connection& c) { RebuildHistoryTotals(c); });
    sqlite3_cancel_auto_extension(entry);
    // Reading through a table takes at least one step a row, so fewer than 5,000 steps show that
    // the 5,000 later rows were not all visited. For recall the same bound holds because it stops
    // after its window of 500.
    EXPECT_LT(session, Later) << "the session's image";
    EXPECT_LT(recall, Later) << "recall from the machine's history";
    // The recount reads each history row once; a scan of the images for
    // each would take millions of steps.
    EXPECT_LT(recount, 100 * Later) << "the recount";
}

// Becomes the end of each test's name, where GoogleTest allows letters, digits and underscores and
// wants no two alike. A new Backend's name has to keep to that.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(Sqlite, Postgres), BackendName);
// A suite needs its own line here even though its fixture derives from StoreTest; the line above
// does not cover the tests written for RetentionTest.
INSTANTIATE_TEST_SUITE_P(Stores, RetentionTest, ::testing::Values(Sqlite, Postgres), BackendName);

}  // namespace
}  // namespace tarvex::server
