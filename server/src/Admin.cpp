#include "Admin.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "Keys.h"
#include "Text.h"
#include "UtcClock.h"
#include "db/Backup.h"
#include "db/Store.h"
#include "store/Companies.h"
#include "store/History.h"
#include "store/Machines.h"
#include "store/Pairing.h"
#include "store/Sessions.h"

namespace tarvex::server {

namespace {

constexpr std::size_t MaxWarning = 500;

// A usage mistake: reported with the usage text and exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::string_view DefaultPairingOrigin = "https://127.0.0.1:8443";
constexpr std::int64_t DefaultPairingMinutes = 15;

struct AdminArgs {
    std::vector<std::string> words;              // command and its positional arguments
    std::map<std::string, std::string> options;  // --name value
};

AdminArgs SplitArgs(const std::vector<std::string>& args) {
    static const std::vector<std::string> Valued = {"--db",  "--history", "--warning", "--terms-version",
                                                    "--url", "--minutes"};
    AdminArgs split;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) != 0) {
            split.words.push_back(args[i]);
        } else if (std::find(Valued.begin(), Valued.end(), args[i]) == Valued.end()) {
            throw UsageError("unknown option " + args[i]);
        } else if (i + 1 == args.size()) {
            throw UsageError(args[i] + " needs a value");
        } else {
            split.options[args[i]] = args[i + 1];
            ++i;
        }
    }
    return split;
}

void ExpectWords(const AdminArgs& args, std::size_t count) {
    if (args.words.size() != count) throw UsageError("wrong number of arguments for " + args.words[0]);
}

bool OnOff(const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    throw UsageError("expected on or off, got \"" + value + "\"");
}

std::string CheckedText(const std::string& value, std::size_t max, const char* what) {
    if (!IsValidUtf8(value) || HasControlCharacters(value) || CountCodePoints(value) > max) {
        throw UsageError(std::string(what) + " must be one line of at most " + std::to_string(max) + " characters");
    }
    return TrimText(value);
}

Company RequireCompany(Connection& db, const std::string& name) {
    auto company = FindCompanyByName(db, name);
    if (!company) throw std::runtime_error("no company named \"" + name + "\"");
    return *company;
}

NewCompany ReadNewCompany(const AdminArgs& args) {
    MachineName name = CheckMachineName(args.words[1]);  // companies follow the same naming rules
    if (!name.problem.empty()) throw UsageError("company name: " + name.problem);
    NewCompany company;
    company.name = name.name;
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
    std::string key = NewAppKey();
    std::int64_t id = db.InTransaction([&](Connection& c) {
        if (FindCompanyByName(c, company.name))
            throw std::runtime_error("a company named \"" + company.name + "\" exists");
        return AddCompany(c, company, HashAppKey(key), now);
    });
    err << "Company " << id << " \"" << company.name << "\" added. Its app key follows; it is shown only now.\n";
    out << key << '\n';
}

void AddMachineCommand(Store& db, const AdminArgs& args, std::int64_t now, std::ostream& out) {
    ExpectWords(args, 3);
    MachineName name = CheckMachineName(args.words[2]);
    if (!name.problem.empty()) throw UsageError(name.problem);
    MachineOutcome outcome = db.InTransaction(
        [&](Connection& c) { return FindOrAddMachine(c, RequireCompany(c, args.words[1]).id, name.name, now); });
    out << "machine " << outcome.machine.id << '\t' << outcome.machine.name << '\t'
        << (outcome.created ? "created" : "existing") << '\n';
}

void ListCommand(Store& db, const AdminArgs& args, std::ostream& out) {
    ExpectWords(args, 1);
    db.With([&](Connection& c) {
        for (const Company& company : ListCompanies(c)) {
            out << "company " << company.id << '\t' << company.name << "\thistory=" << (company.history ? "on" : "off")
                << "\tterms=" << company.termsVersion.value_or("-") << "\twarning=" << company.warning << '\n';
            for (const Machine& machine : ListMachines(c, company.id)) {
                out << "\tmachine " << machine.id << '\t' << machine.name << "\titems=" << machine.items
                    << "\tlastUsed=" << (machine.lastUsedUtc ? FormatUtc(*machine.lastUsedUtc) : "-") << '\n';
            }
        }
    });
}

void SetHistoryCommand(Store& db, const AdminArgs& args, std::int64_t now, std::ostream& out) {
    ExpectWords(args, 3);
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
        const Company company = RequireCompany(c, args.words[1]);
        const auto machine = FindMachineByName(c, company.id, args.words[2]);
        if (!machine) throw std::runtime_error("no machine named \"" + args.words[2] + "\" at " + company.name);
        const std::vector<HistoryEntry> entries = ListHistory(c, machine->id);
        out << "machine " << machine->id << '\t' << EscapeControls(machine->name) << "\titems=" << entries.size()
            << '\n';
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
    const Company company = db.With([&](Connection& c) { return RequireCompany(c, args.words[1]); });
    int ended = InBatches(db, [&](Connection& c) { return EndCompanySessions(c, company.id); });
    int deleted = InBatches(db, [&](Connection& c) { return DeleteCompanyHistory(c, company.id); });
    if (deleted > 0) db.InTransaction([](Connection& c) { ForgetDeletedWords(c); });
    // Nothing of it may stay in the log either.
    db.TruncateLog();
    out << "deleted " << deleted << " history entries of " << args.words[1] << " and ended " << ended
        << " open sessions\n";
}

// Backups work on the file itself, without opening it as a store: a
// restore must find nobody using it, and a backup copies the file as it is.
void BackupCommand(const AdminArgs& args, const std::string& dbPath, std::ostream& out) {
    ExpectWords(args, 2);
    if (IsPostgresUrl(dbPath)) {
        throw std::runtime_error(args.words[0] == "backup"
                                     ? "a PostgreSQL store is backed up with pg_dump (see the README)"
                                     : "a PostgreSQL store is restored with psql or pg_restore (see the README)");
    }
    if (args.words[0] == "backup") BackUpSqlite(dbPath, args.words[1], out);
    if (args.words[0] == "restore") RestoreSqlite(args.words[1], dbPath, out);
}

// The origin a phone reaches the service at: http or https, a host and a
// port, nothing after them.
std::string PairingOrigin(const AdminArgs& args) {
    auto it = args.options.find("--url");
    std::string origin = it == args.options.end() ? std::string(DefaultPairingOrigin) : it->second;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    const std::size_t scheme = origin.find("://");
    const std::string rest = scheme == std::string::npos ? "" : origin.substr(scheme + 3);
    const bool web = origin.rfind("https://", 0) == 0 || origin.rfind("http://", 0) == 0;
    if (!web || rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos)
        throw UsageError("--url takes an origin such as https://192.168.1.20:8443");
    return origin;
}

// The link as a QR code for a phone's camera, drawn by qrencode when it is
// installed and a person watches the terminal; the link alone otherwise.
void ShowQrCode(const std::string& link) {
    if (!isatty(STDERR_FILENO)) return;
    char program[] = "qrencode";
    char type[] = "-t";
    char terminal[] = "ANSIUTF8";
    std::string text = link;
    char* argv[] = {program, type, terminal, text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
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
        if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
            throw UsageError("--minutes takes a whole number of minutes up to 9999");
        minutes = std::stoll(text);
    }
    const std::string token = RandomHex(32);
    db.InTransaction([&](Connection& c) {
        AddPairingLink(c, RequireCompany(c, args.words[1]).id, HashAppKey(token), now + minutes * 60);
    });
    const std::string link = origin + "/app/#pair=" + token;
    err << "Open this link on the phone within " << minutes << " minutes; it works once.\n" << std::flush;
    ShowQrCode(link);
    out << link << '\n';
}

void Dispatch(const AdminArgs& args, const std::string& dbPath, std::int64_t now, std::ostream& out,
              std::ostream& err) {
    static const std::vector<std::string> Commands = {"add-company", "add-machine",  "list",
                                                      "set-history", "show-history", "delete-history",
                                                      "backup",      "restore",      "pair-device"};
    if (args.words.empty()) throw UsageError("no command given");
    const std::string& command = args.words[0];
    if (std::find(Commands.begin(), Commands.end(), command) == Commands.end()) {
        throw UsageError("unknown command " + command);
    }
    if (command == "backup" || command == "restore") return BackupCommand(args, dbPath, out);
    std::unique_ptr<Store> store = OpenStore(dbPath, 2);
    Store& db = *store;
    if (command == "add-company") AddCompanyCommand(db, args, now, out, err);
    if (command == "add-machine") AddMachineCommand(db, args, now, out);
    if (command == "list") ListCommand(db, args, out);
    if (command == "set-history") SetHistoryCommand(db, args, now, out);
    if (command == "show-history") ShowHistoryCommand(db, args, out);
    if (command == "delete-history") DeleteHistoryCommand(db, args, out);
    if (command == "pair-device") PairDeviceCommand(db, args, now, out, err);
}

}  // namespace

std::string AdminUsage() {
    return "usage: tarvex-server admin COMMAND [--db FILE|URL]   (or TARVEX_SERVER_DB; default tarvex.db)\n"
           "  FILE is an SQLite database; a postgresql:// URL names a shared PostgreSQL one\n"
           "  add-company NAME [--history on|off] [--warning TEXT] [--terms-version V]\n"
           "                           prints the company's new app key once\n"
           "  add-machine COMPANY NAME\n"
           "  list\n"
           "  set-history COMPANY on|off\n"
           "  show-history COMPANY MACHINE\n"
           "                           prints what was saved under the machine, oldest first:\n"
           "                           time, image=yes|no, question=, answer= (tab-separated)\n"
           "  delete-history COMPANY   deletes everything saved under the company's machines\n"
           "                           and ends its open sessions\n"
           "  backup FILE              writes a consistent copy of the SQLite database to the new\n"
           "                           FILE while the service runs, and checks it\n"
           "  restore FILE             puts the backup FILE in place of the SQLite database;\n"
           "                           refused while a service or another command uses it\n"
           "  pair-device COMPANY [--url ORIGIN] [--minutes N]\n"
           "                           prints a link that gives one browser a key of the company's\n"
           "                           (and draws it as a QR code on a terminal where qrencode is installed);\n"
           "                           it works once, for N minutes (15); ORIGIN is the address the\n"
           "                           phone reaches the service at (https://127.0.0.1:8443)\n";
}

int RunAdmin(const std::vector<std::string>& args, const EnvLookup& env, const UtcClock& clock, std::ostream& out,
             std::ostream& err) {
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        out << AdminUsage();
        return 0;
    }
    try {
        AdminArgs split = SplitArgs(args);
        std::string dbPath = env("TARVEX_SERVER_DB").value_or("tarvex.db");
        if (auto it = split.options.find("--db"); it != split.options.end()) dbPath = it->second;
        Dispatch(split, dbPath, clock.NowSeconds(), out, err);
        return 0;
    } catch (const UsageError& e) {
        err << "tarvex-server admin: " << e.what() << '\n' << AdminUsage();
        return 2;
    } catch (const std::exception& e) {
        err << "tarvex-server admin: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace tarvex::server
