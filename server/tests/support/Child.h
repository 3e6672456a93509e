#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarvex::server {

// A tarvex-server process (TARVEX_SERVER_PROGRAM, set by the test's build)
// with its standard output, and with errors true its standard error too, on
// a pipe. runner: a program and its arguments that start it (setpriv, to run
// it as another user).
class Child {
public:
    explicit Child(std::vector<std::string> args, bool errors = false, const std::vector<std::string>& runner = {}) {
        args.insert(args.begin(), TARVEX_SERVER_PROGRAM);
        args.insert(args.begin(), runner.begin(), runner.end());
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (errors) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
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
    pid_t Pid() const { return pid; }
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

// The port a child started with "--listen 127.0.0.1:0" says it listens on;
// -1 when its first line is not that.
inline int ListeningPort(Child& server) {
    std::smatch port;
    std::string line = server.FirstLine();
    if (!std::regex_match(line, port, std::regex(R"(tarvex-server listening on https://127\.0\.0\.1:(\d+))")))
        return -1;
    return std::stoi(port[1]);
}

}  // namespace tarvex::server
