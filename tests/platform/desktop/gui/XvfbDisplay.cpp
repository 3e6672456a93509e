#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarvex {

namespace {

// The server writes its display number once it accepts connections.
constexpr int StartTimeoutMs = 10000;

std::string ReadDisplayNumber(int fd) {
    std::string number;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, StartTimeoutMs) > 0) {
        char c = 0;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    return number;
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
    if (const char* existing = std::getenv("DISPLAY"); existing && *existing) {
        name = existing;
        return;
    }
    Start();
}

void XvfbDisplay::Start() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        reason = "no pipe";
        return;
    }
    server = fork();
    if (server == 0) {
        // The server must not outlive a test that crashed, nor hold its output
        // open, or the test runner would wait for it until its timeout.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        dup2(pipeFds[1], 3);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    std::string number = server > 0 ? ReadDisplayNumber(pipeFds[0]) : "";
    close(pipeFds[0]);
    if (number.empty()) {
        reason = "Xvfb did not start";
        return;
    }
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    unsetenv("DISPLAY");
}

}  // namespace tarvex
