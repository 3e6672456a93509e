/*
 * Carries out the operator's admin commands on the service's store and turns each outcome into an
 * exit code. RunAdmin splits the arguments, settles which store is meant and hands both to
 * Dispatch, which checks that the store is there, opens it and runs the command named by the first
 * word. Commands check their words before they touch the database, and report a mistake by
 * throwing; RunAdmin alone catches and words it. BecomeStoreOwner changes the user of the whole
 * process, so it has to run before RunAdmin opens anything. One-time secrets go to out alone, with
 * the words around them on err, so a script can capture just the secret.
 */
#include "Admin.h"

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "EnvFile.h"
#include "Keys.h"
#include "Text.h"
#include "UtcClock.h"
#include "db/Backup.h"
#include "db/Store.h"
#include "store/Companies.h"
#include "store/DeviceRecords.h"
#include "store/History.h"
#include "store/Machines.h"
#include "store/Pairing.h"
#include "store/Sessions.h"

namespace tarvex::server {

namespace {

// Counted in code points by CheckedText, not in bytes, so accented letters cost no more than plain
// ones.
constexpr std::size_t MaxWarning = 500;

namespace fs = std::filesystem;

// A usage mistake: exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Used when --url is absent. It is a loopback address, so a link built from it opens only on the
// machine the service runs on. AdminUsage repeats this value and the minutes below by hand; change
// them together.
constexpr std::string_view DefaultPairingOrigin = "https://127.0.0.1:8443";
constexpr std::int64_t DefaultPairingMinutes = 15;

// The command line sorted by kind, without regard to which command it is for. The keys in options
// and flags keep their leading dashes, so look-ups must spell them "--yes", not "yes".
struct AdminArgs {
    std::vector<std::string> words;              // command and its positional arguments
    std::map<std::string, std::string> options;  // --name value
    std::set<std::string> flags;                 // --name alone
    bool Has(const char* flag) const { return flags.count(flag) > 0; }
};

// Sorts the arguments in one pass; options may stand before, between or after the words. For
// example, add-company Mill --history on gives the words add-company and Mill, and the option
// --history with the value on.
AdminArgs SplitArgs(const std::vector<std::string>& args) {
    // An option missing from both of these tables is refused, so a new one has to be added to one
    // of them as well as to the command that reads it. The --help argument is in neither because
    // RunAdmin answers it before splitting.
    static const std::vector<std::string> Valued = {"--db",  "--history", "--warning", "--terms-version",
                                                    "--url", "--minutes"};
    static const std::vector<std::string> Flags = {"--create", "--yes"};
    AdminArgs split;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. A word with a single dash counts as positional.
        if (args[i].rfind("--", 0) != 0) {
            split.words.push_back(args[i]);
        } else if (std::find(Flags.begin(), Flags.end(), args[i]) != Flags.end()) {
            split.flags.insert(args[i]);
        } else if (std::find(Valued.begin(), Valued.end(), args[i]) == Valued.end()) {
            throw UsageError("unknown option " + args[i]);
        } else if (i + 1 == args.size()) {
            throw UsageError(args[i] + " needs a value");
        } else {
            // The next argument is the value whatever it looks like, so a warning text may itself
            // begin with two dashes. When an option is repeated, the last value wins.
            split.options[args[i]] = args[i + 1];
            // Steps over the value, which would otherwise be read again as a positional word.
            ++i;
        }
    }
    return split;
}

// The count includes the command itself: a command with one argument expects 2. Dispatch has
// already refused an empty list, so words[0] exists for the message.
void ExpectWords(const AdminArgs& args, std::size_t count) {
    if (args.words.size() != count) throw UsageError("wrong number of arguments for " + args.words[0]);
}

bool OnOff(const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    throw UsageError("expected on or off, got \"" + value + "\"");
}

// Checks operator text and returns it trimmed. The length is taken before trimming, so spaces at
// the ends count towards the limit.
std::string CheckedText(const std::string& value, std::size_t max, const char* what) {
    if (!IsValidUtf8(value) || HasControlCharacters(value) || CountCodePoints(value) > max) {
        throw UsageError(std::string(what) + " must be one line of at most " + std::to_string(max) + " characters");
    }
    return TrimText(value);
}

// Finds the company or ends the command. The error is a plain runtime_error, not a UsageError,
// because the command was well formed: it exits with 1. Callers that write call this inside their
// transaction, on the same connection as the write.
Company RequireCompany(Connection& db, const std::string& name) {
    auto company = FindCompanyByName(db, name);
    if (!company) throw std::runtime_error("no company named \"" + name + "\"");
    return *company;
}

// Companies follow the same naming rules as machines.
std::string CheckedCompanyName(const std::string& raw) {
    MachineName name = CheckMachineName(raw);
    if (!name.problem.empty()) throw UsageError("company name: " + name.problem);
    return name.name;
}

std::string CheckedMachineName(const std::string& raw) {
    MachineName name = CheckMachineName(raw);
    if (!name.problem.empty()) throw UsageError(name.problem);
    return name.name;
}

// Looks only within the given company, so two companies may each have a machine of the same name.
Machine RequireMachine(Connection& db, const Company& company, const std::string& name) {
    auto machine = FindMachineByName(db, company.id, name);
    if (!machine) throw std::runtime_error("no machine named \"" + name + "\" at " + company.name);
    return *machine;
}

// Builds the company from words[1] and the options; a field whose option is absent keeps the
// default of NewCompany. The caller must have checked the word count first.
NewCompany ReadNewCompany(const AdminArgs& args) {
    NewCompany company;
    company.name = CheckedCompanyName(args.words[1]);
    if (auto it = args.options.find("--history"); it != args.options.end()) company.history = OnOff(it->second);
    if (auto it = args.options.find("--warning"); it != args.options.end()) {
        company.warning = CheckedText(it->second, MaxWarning, "--warning");
    }
    if (auto it = args.options.find("--terms-version"); it != args.options.end()) {
        company.termsVersion = CheckedText(it->second, 100, "--terms-version");
    }
    return company;
}

void AddCompanyCommand(Store& db, const AdminArgs& args, std::int64_t now, std::ostream& out, std::ostream& err) {
    ExpectWords(args, 2);
    NewCompany company = ReadNewCompany(args);
    // Only the hash of this key is stored, so the printed copy is the one chance to read it.
    std::string key = NewAppKey();
    std::int64_t id = db.InTransaction([&](Connection& c) {
        // The search shares the transaction of the insert, so that another command cannot take the
        // name between the two.
        if (FindCompanyByName(c, company.name))
            throw std::runtime_error("a company named \"" + company.name + "\" exists");
        return AddCompany(c, company, HashAppKey(key), now);
    });
    err << "Company " << id << " \"" << company.name << "\" added. Its app key follows; it is shown only now.\n";
    // Printed after the transaction has returned, so a company that could not be added never shows
    // a key.
    out << key << '\n';
}

// The old key stops finding the company at once; a running service that
// had it confirmed looks it up again within seconds and drops it.
void RotateKeyCommand(Store& db, const AdminArgs& args, std::ostream& out, std::ostream& err) {
    ExpectWords(args, 2);
    std::string key = NewAppKey();
    // The company found is handed out of the transaction because the message needs its stored id
    // and name, not just what the operator typed.
    const Company company = db.InTransaction([&](Connection& c) {
        Company found = RequireCompany(c, args.words[1]);
        ReplaceCompanyKey(c, found.id, HashAppKey(key));
        return found;
    });
    err << "Company " << company.id << " \"" << company.name
        << "\" has a new app key; the old one no longer works. The new key follows; it is shown only now.\n";
    out << key << '\n';
}

void RenameCompanyCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 3);
    std::string name = CheckedCompanyName(args.words[2]);
    db.InTransaction([&](Connection& c) {
        const Company company = RequireCompany(c, args.words[1]);
        auto other = FindCompanyByName(c, name);
        // Finding the company itself under the new name is no clash, so renaming it to the name it
        // already has goes through.
        if (other && other->id != company.id)
            throw std::runtime_error("a company named \"" + other->name + "\" exists");
        RenameCompany(c, company.id, name);
    });
    out << "company " << args.words[1] << " renamed to " << name << '\n';
}

void RenameMachineCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 4);
    std::string name = CheckedMachineName(args.words[3]);
    db.InTransaction([&](Connection& c) {
        const Company company = RequireCompany(c, args.words[1]);
        const Machine machine = RequireMachine(c, company, args.words[2]);
        // Only this company's machines can clash. As with companies, a match on the machine's own
        // id is allowed.
        auto other = FindMachineByName(c, company.id, name);
        if (other && other->id != machine.id) {
            throw std::runtime_error("a machine named \"" + other->name + "\" exists at " + company.name);
        }
        RenameMachine(c, machine.id, name);
    });
    out << "machine " << args.words[2] << " renamed to " << name << '\n';
}

// Lists each of the company's devices: its id (escaped, as the app sent
// it), questions answered, the day of its last one and the terms it accepted.
void ListDevicesCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 2);
    db.With([&](Connection& c) {
        // A device with no answered day or no accepted terms shows "-", which keeps the number of
        // tab-separated fields the same on each line.
        for (const DeviceSummary& device : ListDevices(c, RequireCompany(c, args.words[1]).id)) {
            out << "device " << EscapeControls(device.deviceId) << "\tquestions=" << device.questions
                << "\tlastQuestion=" << device.lastDay.value_or("-")
                << "\tterms=" << EscapeControls(device.termsVersion.value_or("-")) << '\n';
        }
    });
}

void AddMachineCommand(Store& db, const AdminArgs& args, std::int64_t now, std::ostream& out) {
    ExpectWords(args, 3);
    std::string name = CheckedMachineName(args.words[2]);
    // Unlike add-company, an existing name is not an error: the machine found is reported as
    // "existing", so a script may repeat the command. The name printed is the one in the outcome,
    // not the one typed.
    MachineOutcome outcome = db.InTransaction(
        [&](Connection& c) { return FindOrAddMachine(c, RequireCompany(c, args.words[1]).id, name, now); });
    out << "machine " << outcome.machine.id << '\t' << EscapeControls(outcome.machine.name) << '\t'
        << (outcome.created ? "created" : "existing") << '\n';
}

void ListCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 1);
    db.With([&](Connection& c) {
        for (const Company& company : ListCompanies(c)) {
            out << "company " << company.id << '\t' << EscapeControls(company.name)
                << "\thistory=" << (company.history ? "on" : "off") << "\tterms=" << company.termsVersion.value_or("-")
                << "\twarning=" << company.warning << '\n';
            // Each company's machines follow its own line, indented by a tab, so a reader can tell
            // the two kinds of line apart.
            for (const Machine& machine : ListMachines(c, company.id)) {
                out << "\tmachine " << machine.id << '\t' << EscapeControls(machine.name) << "\titems=" << machine.items
                    << "\tlastUsed=" << (machine.lastUsedUtc ? FormatUtc(*machine.lastUsedUtc) : "-") << '\n';
            }
        }
    });
}

void SetHistoryCommand(Store& db, const AdminArgs& args, std::int64_t now, std::ostream& out) {
    ExpectWords(args, 3);
    // Parsed before the transaction, so a word other than on or off fails without taking the
    // store's lock.
    bool on = OnOff(args.words[2]);
    db.InTransaction([&](Connection& c) { SetCompanyHistory(c, RequireCompany(c, args.words[1]).id, on, now); });
    out << "history " << (on ? "on" : "off") << " for " << args.words[1] << '\n';
}

// Everything saved under one machine, oldest first, one entry a line: the
// time, whether an image was kept, the question and the answer. What the
// technicians and the engine wrote is escaped, so no entry can break its line
// or send control sequences to the terminal.
void ShowHistoryCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 3);
    db.With([&](Connection& c) {
        const Machine machine = RequireMachine(c, RequireCompany(c, args.words[1]), args.words[2]);
        // The whole list is read before anything is printed, so the count in the heading is that
        // of the lines below it.
        const std::vector<HistoryEntry> entries = ListHistory(c, machine.id);
        out << "machine " << machine.id << '\t' << EscapeControls(machine.name) << "\titems=" << entries.size() << '\n';
        for (const HistoryEntry& entry : entries) {
            out << FormatUtc(entry.createdUtc) << "\timage=" << (entry.image ? "yes" : "no")
                << "\tquestion=" << EscapeControls(entry.question) << "\tanswer=" << EscapeControls(entry.reply)
                << '\n';
        }
    });
}

// Runs batch, each time in a transaction of its own, until it finds nothing
// more; returns how many rows went. A running service waits for the file's
// lock by polling it: a pause between batches lets it in.
template <typename Batch>
int InBatches(Store& db, Batch&& batch) {
    // The batch has to return how many rows it removed, and must remove what it counts, or the
    // loop would not end. If the batches remove 500, 500 and 120 rows, a fourth finds 0 and stops
    // the loop: four transactions, three pauses and a total of 1120.
    int total = 0;
    while (int rows = db.InTransaction(batch)) {
        total += rows;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return total;
}

// The company's open sessions go too, as the idle sweep would end them:
// their images and texts are as much what it saved as its history.
void DeleteHistoryCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 2);
    // The name is resolved once and the batches go by id, so a rename made during the pauses
    // between them does not change whose history is deleted.
    const Company company = db.With([&](Connection& c) { return RequireCompany(c, args.words[1]); });
    int ended = InBatches(db, [&](Connection& c) { return EndCompanySessions(c, company.id); });
    int deleted = InBatches(db, [&](Connection& c) { return DeleteCompanyHistory(c, company.id); });
    // Runs once after the last batch rather than in each, and is skipped when no history row went.
    if (deleted > 0) db.InTransaction([](Connection& c) { ForgetDeletedWords(c); });
    // Nothing of it may stay in the log either.
    db.TruncateLog();
    out << "deleted " << deleted << " history entries of " << args.words[1] << " and ended " << ended
        << " open sessions\n";
}

// What goes cannot be had back: without --yes the command only says what
// it would delete.
void RequireConfirmation(const AdminArgs& args, const std::string& what) {
    // Must be called before the first delete. Throwing is what stops the command, so a caller
    // needs no check of its own, and the refusal exits with 1.
    if (!args.Has("--yes")) {
        throw std::runtime_error(args.words[0] + " would delete " + what + " for good; add --yes to do it");
    }
}

void RemoveMachineCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 3);
    // Company and machine are read together in one call, and both are copied out because the
    // question, the batches and the last message all use them.
    const auto [company, machine] = db.With([&](Connection& c) {
        Company found = RequireCompany(c, args.words[1]);
        return std::pair{found, RequireMachine(c, found, args.words[2])};
    });
    // This count is the one read just above; the closing message gives the rows really deleted,
    // which may differ if the service saved something in between.
    RequireConfirmation(args, "the machine \"" + machine.name + "\" of " + company.name + " and its " +
                                  std::to_string(machine.items) + " history entries");
    int deleted = InBatches(db, [&](Connection& c) { return DeleteMachineHistory(c, company.id, machine.id); });
    // The machine's row goes only after its history has been emptied in batches, which leaves this
    // last transaction little to do and the store's lock held briefly.
    db.InTransaction([&](Connection& c) {
        RemoveMachine(c, machine.id);
        if (deleted > 0) ForgetDeletedWords(c);
    });
    db.TruncateLog();
    out << "removed the machine " << machine.name << " of " << company.name << " and " << deleted
        << " history entries\n";
}

// Its open sessions and history go first, in batches, as delete-history
// does; then the company's row, and with it its machines, agreements and
// counts.
void RemoveCompanyCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 2);
    const Company company = db.With([&](Connection& c) { return RequireCompany(c, args.words[1]); });
    // Comes before the sessions are ended, so a run without --yes changes nothing at all.
    RequireConfirmation(args, "the company \"" + company.name + "\" with its machines, history and devices");
    int ended = InBatches(db, [&](Connection& c) { return EndCompanySessions(c, company.id); });
    int deleted = InBatches(db, [&](Connection& c) { return DeleteCompanyHistory(c, company.id); });
    // The company's row goes last: if a batch before this fails, the company can still be found by
    // name and the command run again to finish.
    db.InTransaction([&](Connection& c) {
        RemoveCompany(c, company.id);
        if (deleted > 0) ForgetDeletedWords(c);
    });
    db.TruncateLog();
    out << "removed the company " << company.name << ", " << deleted << " history entries and " << ended
        << " open sessions\n";
}

// Backups work on the file itself, without opening it as a store: a
// restore must find nobody using it, and a backup copies the file as it is.
void BackupCommand(const AdminArgs& args, const std::string& dbPath, std::ostream& out) {
    ExpectWords(args, 2);
    // Both commands copy SQLite files, which a PostgreSQL address does not name, so each is
    // refused here with the tool that does its work.
    if (IsPostgresUrl(dbPath)) {
        throw std::runtime_error(args.words[0] == "backup"
                                     ? "a PostgreSQL store is backed up with pg_dump (see the README)"
                                     : "a PostgreSQL store is restored with psql or pg_restore (see the README)");
    }
    // The two calls take their paths in opposite order: a backup goes from the store to the named
    // file, a restore from the named file to the store.
    if (args.words[0] == "backup") BackUpSqlite(dbPath, args.words[1], out);
    if (args.words[0] == "restore") RestoreSqlite(args.words[1], dbPath, out);
}

// An SQLite store must exist unless --create asks for a new one: a
// mistyped --db, or admin run from another folder, would otherwise make an
// empty store and report that the company does not exist.
void RequireStore(const AdminArgs& args, const std::string& dbPath) {
    // A PostgreSQL address is no path, so there is nothing on disk to look for; a wrong one shows
    // when the store is opened.
    if (IsPostgresUrl(dbPath)) return;
    std::error_code ec;
    // With an error code passed in, a failed look-up gives false instead of throwing, and is then
    // treated as a missing store.
    if (fs::exists(dbPath, ec)) {
        // The access call judges by the real user id. The setuid in BecomeStoreOwner, made as
        // root, changes that id too, so this tests the user the command will really work as.
        if (access(dbPath.c_str(), R_OK | W_OK) != 0) {
            throw std::runtime_error("this user may not write the store " + dbPath +
                                     "; run the command as root or as the service's user");
        }
        return;
    }
    if (!args.Has("--create")) {
        throw std::runtime_error("there is no store " + dbPath + " (the service's is TARVEX_SERVER_DB of " +
                                 DefaultEnvFile + "); give --db FILE, or add --create to make a new one");
    }
    // SQLite makes a missing database file but not its folder, so the folder has to be there
    // already even with --create.
    const fs::path folder = fs::path(dbPath).parent_path();
    if (!fs::is_directory(folder, ec))
        throw std::runtime_error("there is no folder " + folder.string() + " for the new store");
}

// The store's own messages said in the operator's terms, for the faults an
// operator meets: a store another holds, a file this user may not write, a
// full disk.
std::string OperatorWords(const DatabaseError& e, const std::string& dbPath) {
    const std::string where = IsPostgresUrl(dbPath) ? "the PostgreSQL database" : "the store " + dbPath;
    // SQLite's extended codes keep the primary code in their low byte. A busy snapshot is 517,
    // which is 2 * 256 + 5, and 517 & 0xff gives 5, SQLITE_BUSY; without the mask it would fall
    // through to the default.
    switch (e.Code() & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return where + " is busy (a restore or another command holds it); try again: " + e.what();
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN:
            return "this user may not write " + where + "; run the command as root or as the service's user (" +
                   e.what() + ")";
        case SQLITE_FULL:
            return "the disk of " + where + " is full: " + e.what();
        default:
            break;
    }
    const std::string text = e.what();
    // Recognised by its wording, so a server that words the message otherwise, for instance in
    // another language, gets its text passed on unchanged.
    if (IsPostgresUrl(dbPath) && text.find("role \"") != std::string::npos &&
        text.find("does not exist") != std::string::npos) {
        return text +
               " (PostgreSQL knows no role of this user: run admin as root, which works as the user tarvex, "
               "or name the service's role in the URL)";
    }
    return text;
}

// The origin a phone reaches the service at: http or https, a host and a
// port, nothing after them.
std::string PairingOrigin(const AdminArgs& args) {
    // Returns the origin without trailing slashes, because PairDeviceCommand appends a path that
    // starts with one.
    auto it = args.options.find("--url");
    std::string origin = it == args.options.end() ? std::string(DefaultPairingOrigin) : it->second;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    const std::size_t scheme = origin.find("://");
    const std::string rest = scheme == std::string::npos ? "" : origin.substr(scheme + 3);
    const bool web = origin.rfind("https://", 0) == 0 || origin.rfind("http://", 0) == 0;
    // A rest of host:8443 passes, while host:8443/app is refused for its slash. The "#" has to be
    // kept out because the link adds a fragment of its own, and "@" would let a user name in. The
    // scheme is matched in lower case only.
    if (!web || rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos)
        throw UsageError("--url takes an origin such as https://192.168.1.20:8443");
    return origin;
}

// The link as a QR code for a phone's camera, drawn by qrencode when it is
// installed and a person watches the terminal; the link alone otherwise.
void ShowQrCode(const std::string& link) {
    // Looks at stderr, not stdout, because the code is drawn there: the link may be piped to a
    // program while a person still sees the drawing.
    if (!isatty(STDERR_FILENO)) return;
    // The argument list of posix_spawnp takes pointers to writable characters, which string
    // literals are not, hence these arrays and the copy of the link.
    char program[] = "qrencode";
    char type[] = "-t";
    char terminal[] = "ANSIUTF8";
    std::string text = link;
    char* argv[] = {program, type, terminal, text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to this process's stderr, so the drawing never mixes with
    // the link on stdout.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    // A result other than 0 means nothing was started, as when qrencode is not on the PATH, so
    // there is no child to wait for. Waiting otherwise lets the drawing finish before the link is
    // printed and leaves no zombie behind.
    if (posix_spawnp(&child, program, &actions, nullptr, argv, environ) == 0) waitpid(child, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
}

// A one-time link that gives one browser a key of its own for the company.
void PairDeviceCommand(Store& db, const AdminArgs& args, std::int64_t now, std::ostream& out, std::ostream& err) {
    ExpectWords(args, 2);
    const std::string origin = PairingOrigin(args);
    std::int64_t minutes = DefaultPairingMinutes;
    if (auto it = args.options.find("--minutes"); it != args.options.end()) {
        const std::string& text = it->second;
        // Four digits at most keep stoll from overflowing and exclude signs and spaces. The
        // longest life, 9999 minutes, is 599,940 seconds, a little under seven days.
        if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
            throw UsageError("--minutes takes a whole number of minutes up to 9999");
        minutes = std::stoll(text);
    }
    const std::string token = RandomHex(32);
    // The store gets the token's hash and the second at which it expires; the token itself exists
    // only in the link.
    db.InTransaction([&](Connection& c) {
        AddPairingLink(c, RequireCompany(c, args.words[1]).id, HashAppKey(token), now + minutes * 60);
    });
    // The token stands after "#" because browsers keep the fragment to themselves, so it is not
    // part of the request for the page.
    const std::string link = origin + "/app/#pair=" + token;
    // Flushed before the child process writes to the same terminal; otherwise the code could
    // appear above this sentence.
    err << "Open this link on the phone within " << minutes << " minutes; it works once.\n" << std::flush;
    ShowQrCode(link);
    out << link << '\n';
}

// Runs one command. A new command needs its name in the list and a branch below: with the name
// alone it would pass the check, do nothing and still exit with 0.
void Dispatch(const AdminArgs& args, const std::string& dbPath, std::int64_t now, std::ostream& out,
              std::ostream& err) {
    static const std::vector<std::string> Commands = {
        "add-company",    "add-machine",    "list",           "set-history", "show-history",
        "delete-history", "backup",         "restore",        "rotate-key",  "rename-company",
        "remove-company", "rename-machine", "remove-machine", "list-devices", "pair-device"};
    if (args.words.empty()) throw UsageError("no command given");
    const std::string& command = args.words[0];
    // Checked before the store is looked at, so a mistyped command together with --create does not
    // leave an empty store behind.
    if (std::find(Commands.begin(), Commands.end(), command) == Commands.end()) {
        throw UsageError("unknown command " + command);
    }
    if (command == "backup") {
        // Empty arguments hide a --create from the check, since a backup makes sense only of a
        // store that exists.
        RequireStore(AdminArgs{}, dbPath);
        return BackupCommand(args, dbPath, out);
    }
    // Here --create counts, so a restore may put its backup where there was no store before.
    RequireStore(args, dbPath);
    if (command == "restore") return BackupCommand(args, dbPath, out);
    // Owned by this function, so the store is closed on return and also when a command throws.
    std::unique_ptr<Store> store = OpenStore(dbPath, 2);
    Store& db = *store;
    if (command == "add-company") AddCompanyCommand(db, args, now, out, err);
    if (command == "add-machine") AddMachineCommand(db, args, now, out);
    if (command == "list") ListCommand(db, args, out);
    if (command == "set-history") SetHistoryCommand(db, args, now, out);
    if (command == "show-history") ShowHistoryCommand(db, args, out);
    if (command == "delete-history") DeleteHistoryCommand(db, args, out);
    if (command == "rotate-key") RotateKeyCommand(db, args, out, err);
    if (command == "rename-company") RenameCompanyCommand(db, args, out);
    if (command == "remove-company") RemoveCompanyCommand(db, args, out);
    if (command == "rename-machine") RenameMachineCommand(db, args, out);
    if (command == "remove-machine") RemoveMachineCommand(db, args, out);
    if (command == "list-devices") ListDevicesCommand(db, args, out);
    if (command == "pair-device") PairDeviceCommand(db, args, now, out, err);
}

// The store the service uses: TARVEX_SERVER_DB of the settings file, then of
// the environment, then --db; a file by its full path, so every message
// names the file meant.
std::string StoreLocation(const AdminArgs& args, const EnvLookup& env) {
    std::string location = WithEnvFile(env)("TARVEX_SERVER_DB").value_or("tarvex.db");
    // The option replaces whatever the look-up gave, and the default tarvex.db as well.
    if (auto it = args.options.find("--db"); it != args.options.end()) location = it->second;
    // A database address must be left as it is: made absolute, it would become a file name under
    // the current folder, with its double slash collapsed.
    if (IsPostgresUrl(location) || location.empty()) return location;
    // Run in /srv, data/../x.db becomes /srv/x.db. This works on the text alone and does not
    // follow symbolic links.
    return fs::absolute(location).lexically_normal().string();
}

}  // namespace

// Gives up root for the user who owns the store, so that files SQLite creates beside it, such as
// its write-ahead log, do not end up belonging to root and out of the service's reach. The change
// holds for the rest of the process. An empty result means it was made or was not needed; other
// text says why it failed, and the caller should then not go on.
std::string BecomeStoreOwner(const std::vector<std::string>& args, const EnvLookup& env) {
    if (geteuid() != 0 || args.empty() || args[0] == "backup" || args[0] == "restore" || args[0] == "--help") {
        return "";
    }
    std::string location;
    try {
        location = StoreLocation(SplitArgs(args), env);
    } catch (const std::exception&) {
        return "";  // RunAdmin says what is wrong with the arguments
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (IsPostgresUrl(location)) {
        // The record belongs to the C library and a later look-up may overwrite it, so the two ids
        // are copied out at once. Without such a user the process stays as it is.
        const passwd* user = getpwnam("tarvex");
        if (!user) return "";
        uid = user->pw_uid;
        gid = user->pw_gid;
    } else {
        struct stat owner {};
        // For a store still to be made the file is missing, and the owner of its folder decides
        // instead.
        if (stat(location.c_str(), &owner) != 0 && stat(fs::path(location).parent_path().c_str(), &owner) != 0) {
            return "";
        }
        uid = owner.st_uid;
        gid = owner.st_gid;
    }
    if (uid == 0) return "";
    // The order matters: once setuid has succeeded, the process may no longer change its groups,
    // so they go first. The chain stops at the first failure, which leaves errno describing that
    // call.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        return std::string("cannot work as the store's owner: ") + std::strerror(errno);
    }
    return "";
}

// Written out by hand, so a change to the commands, the options or their defaults has to be made
// here too.
std::string AdminUsage() {
    return "usage: tarvex-server admin COMMAND [--db FILE|URL] [--create]\n"
           "  the store is the service's: TARVEX_SERVER_DB of /etc/tarvex/tarvex-server.env (or of the\n"
           "  file TARVEX_SERVER_ENV_FILE names), then of the environment, then --db; else ./tarvex.db\n"
           "  FILE is an SQLite database; a postgresql:// URL names a shared PostgreSQL one\n"
           "  --create                 makes a new SQLite store when there is none (else refused)\n"
           "  add-company NAME [--history on|off] [--warning TEXT] [--terms-version V]\n"
           "                           prints the company's new app key once\n"
           "  rotate-key COMPANY       gives the company a new app key, printed once; the old one\n"
           "                           stops working\n"
           "  rename-company COMPANY NEW-NAME\n"
           "  remove-company COMPANY --yes\n"
           "                           deletes the company with its machines, history, sessions\n"
           "                           and devices' records\n"
           "  add-machine COMPANY NAME\n"
           "  rename-machine COMPANY MACHINE NEW-NAME\n"
           "  remove-machine COMPANY MACHINE --yes\n"
           "                           deletes the machine and everything saved under it\n"
           "  list\n"
           "  list-devices COMPANY     each device: questions, day of the last, terms accepted\n"
           "  set-history COMPANY on|off\n"
           "  show-history COMPANY MACHINE\n"
           "                           prints what was saved under the machine, oldest first:\n"
           "                           time, image=yes|no, question=, answer= (tab-separated)\n"
           "  delete-history COMPANY   deletes everything saved under the company's machines\n"
           "                           and ends its open sessions\n"
           "  backup FILE              writes a consistent copy of the SQLite database to the new\n"
           "                           FILE while the service runs, and checks it\n"
           "  restore FILE             puts the backup FILE in place of the SQLite database and\n"
           "                           names it; refused while a service or another command uses it\n"
           "  pair-device COMPANY [--url ORIGIN] [--minutes N]\n"
           "                           prints a link that gives one browser a key of the company's\n"
           "                           (and draws it as a QR code on a terminal where qrencode is installed);\n"
           "                           it works once, for N minutes (15); ORIGIN is the address the\n"
           "                           phone reaches the service at (https://127.0.0.1:8443)\n";
}

int RunAdmin(const std::vector<std::string>& args, const EnvLookup& env, const UtcClock& clock, std::ostream& out,
             std::ostream& err) {
    // Found anywhere in the list, --help wins over the rest, so it works even beside arguments
    // that would be refused, and without a store.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        out << AdminUsage();
        return 0;
    }
    // Declared outside the try block so that the handler for database errors can still name the
    // store.
    std::string dbPath;
    try {
        AdminArgs split = SplitArgs(args);
        dbPath = StoreLocation(split, env);
        // The clock is read once here, so all the times a command records come from the same
        // second.
        Dispatch(split, dbPath, clock.NowSeconds(), out, err);
        return 0;
    } catch (const UsageError& e) {
        // This handler has to stay above the one for std::exception, from which UsageError
        // descends; below it, a usage mistake would exit with 1 and lose the hint about --help.
        err << "tarvex-server admin: " << e.what() << " (tarvex-server admin --help lists the commands)\n";
        return 2;
    } catch (const DatabaseError& e) {
        err << "tarvex-server admin: " << OperatorWords(e, dbPath) << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << "tarvex-server admin: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace tarvex::server
