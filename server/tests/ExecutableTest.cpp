// The tarvex-server program as other tools run it: admin commands, the
// printed port, and a clean stop on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "TempDir.h"
#include "TestPki.h"

extern char** environ;

namespace tarvex::server {
namespace {

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        args.insert(args.begin(), TARVEX_SERVER_PROGRAM);
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(out);
    }

    // Output up to the first line end, waiting at most timeoutMs.
    std::string FirstLine(int timeoutMs = 5000) {
        std::string line;
        char c = 0;
        pollfd readable{out, POLLIN, 0};
        while (poll(&readable, 1, timeoutMs) == 1 && read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // Exit code after the program ended on its own or by signal.
    int Wait(int signal = 0) {
        if (signal) kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid = -1;
    int out = -1;
};

TEST(ExecutableTest, AKeyFromTheAdminCommandOpensTheServiceItStarts) {
    TempDir dir;
    std::string db = dir.File("tarvex.db");
    Child admin({"admin", "add-company", "Acme", "--history", "on", "--db", db});
    std::string key = admin.FirstLine();
    ASSERT_EQ(admin.Wait(), 0);
    ASSERT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));

    const TestPki& pki = SharedPki();
    Child server({"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", pki.serverCert, "--tls-key", pki.serverKey});
    std::smatch port;
    std::string line = server.FirstLine();
    ASSERT_TRUE(std::regex_match(line, port, std::regex(R"(tarvex-server listening on https://127\.0\.0\.1:(\d+))")))
        << line;

    httplib::SSLClient client("127.0.0.1", std::stoi(port[1]));
    client.set_ca_cert_path(pki.caCert.c_str());
    client.enable_server_certificate_verification(true);
    auto check = client.Get("/api/check", {{"X-App-Key", key}, {"X-App-Version", "1.0.0"}});
    ASSERT_TRUE(check) << httplib::to_string(check.error());
    EXPECT_EQ(check->status, 200);
    EXPECT_NE(check->body.find("\"company\":\"Acme\""), std::string::npos);
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

TEST(ExecutableTest, PlainHttpIsRefusedOffLoopback) {
    TempDir dir;
    Child server({"--plain-http", "--listen", "0.0.0.0:0", "--db", dir.File("tarvex.db")});
    EXPECT_EQ(server.Wait(), 2);
}

}  // namespace
}  // namespace tarvex::server
