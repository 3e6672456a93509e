#include "PostgresCluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvex::server {

namespace {

// Starts a program of PostgreSQL's, as user when one is given, with its
// output appended to log. A server started this way (untilParentDies) is
// ended by the kernel should the test program die without stopping it, so
// no cluster outlives a crashed test.
pid_t Spawn(const passwd* user, const std::vector<std::string>& args, const std::string& log, bool untilParentDies) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0) throw std::runtime_error("cannot open " + log);
    if (user && fchown(out, user->pw_uid, user->pw_gid) != 0) {
        close(out);
        throw std::runtime_error("cannot hand " + log + " to nobody");
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        if (user && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
        // Set after the change of user, which clears it. SIGQUIT is the
        // server's immediate shutdown, which takes its children along.
        if (untilParentDies && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

int Status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const passwd* Unprivileged() {
    if (geteuid() != 0) return nullptr;
    const passwd* user = getpwnam("nobody");
    if (!user) throw std::runtime_error("running as root and there is no user \"nobody\" to run PostgreSQL as");
    return user;
}

void Execute(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* result = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, sql.c_str()) : nullptr;
    bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    std::string message = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(sql + ": " + message);
}

}  // namespace

std::string PostgresBinaries() {
    for (const char* folder :
         {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/17/bin"}) {
        if (access((std::string(folder) + "/pg_ctl").c_str(), X_OK) == 0) return folder;
    }
    return "";
}

PostgresCluster::PostgresCluster() {
    std::string bin = PostgresBinaries();
    if (bin.empty()) throw std::runtime_error("PostgreSQL is not installed (no pg_ctl under /usr/lib/postgresql)");
    const passwd* user = Unprivileged();
    if (user && chown(dir.Path().c_str(), user->pw_uid, user->pw_gid) != 0) {
        throw std::runtime_error("cannot hand " + dir.Path() + " to nobody");
    }
    std::string data = dir.File("data");
    std::string log = dir.File("postgres.log");
    // No syncs: the cluster lives as long as the tests. Commits still reach
    // the log before they return, so a test may stop the server abruptly.
    if (Status(Spawn(
            user, {bin + "/initdb", "-D", data, "-U", "tarvex", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
            log, false)) != 0) {
        throw std::runtime_error("initdb failed: " + ReadWholeFile(log));
    }
    Start();
}

void PostgresCluster::Start() {
    std::string log = dir.File("postgres.log");
    // The server itself, not pg_ctl, is our child, so it ends with us.
    server = Spawn(Unprivileged(),
                   {PostgresBinaries() + "/postgres", "-D", dir.File("data"), "-k", dir.Path(), "-c",
                    "listen_addresses=", "-c", "fsync=off", "-c", "full_page_writes=off", "-c", "max_connections=300"},
                   log, true);
    // Start-up takes a fraction of a second; a sanitizer build under load
    // may take a few.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(AdminUrl().c_str()) != PQPING_OK) {
        int status = 0;
        if (waitpid(server, &status, WNOHANG) == server || std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error("PostgreSQL did not start: " + ReadWholeFile(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PostgresCluster::~PostgresCluster() {
    try {
        Stop();
    } catch (...) {
    }
}

void PostgresCluster::Stop() {
    if (server <= 0) return;
    kill(server, SIGQUIT);
    Status(server);
    server = 0;
}

namespace {

// The processes the server started (one per connection, and its helpers),
// from /proc.
std::vector<pid_t> Children(pid_t server) {
    std::vector<pid_t> processes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadWholeFile(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == server) {
            processes.push_back(std::stoi(name));
        }
    }
    return processes;
}

}  // namespace

// The server first, so it starts no process the list misses.
void PostgresCluster::Freeze() {
    kill(server, SIGSTOP);
    for (pid_t process : Children(server)) kill(process, SIGSTOP);
}

void PostgresCluster::Thaw() {
    for (pid_t process : Children(server)) kill(process, SIGCONT);
    kill(server, SIGCONT);
}

std::string PostgresCluster::Url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir.Path() + "&user=tarvex";
}

std::string PostgresCluster::AdminUrl() const { return Url("postgres"); }

std::string PostgresCluster::NewDatabase() {
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++databases);
    Execute(AdminUrl(), "CREATE DATABASE " + name);
    return Url(name);
}

PostgresCluster* SharedPostgres(std::string& reason) {
    static std::mutex mutex;
    static std::unique_ptr<PostgresCluster> cluster;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (!cluster && failure.empty()) {
        try {
            cluster = std::make_unique<PostgresCluster>();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    reason = failure;
    return cluster.get();
}

}  // namespace tarvex::server
