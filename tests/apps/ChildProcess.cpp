/*
 * Starts a program with fork and exec, feeds its standard input and follows it until it ends. The
 * constructor does all the launching and sends the output to two files under setup.dir, which Out
 * and Err read again from the start at each call. Running polls without blocking and stores the
 * exit status when it collects the child; Wait, Signal and the destructor go through it, so a pid
 * already collected is not signalled.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tarvex {
namespace {

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment the child gets: this process's, with the setup's changes.
std::vector<std::string> ChildEnvironment(const ChildProcess::Setup& setup) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // A name in setup.env is left out here with or without a value, and the loop below adds
        // back those that have one. With A removed and B set to 2, the child gets no A and a
        // single B=2.
        if (!setup.env.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : setup.env)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(Setup setup) {
    std::filesystem::create_directories(setup.dir);
    outFile = setup.dir / "stdout.txt";
    errFile = setup.dir / "stderr.txt";
    const std::filesystem::path inFile = setup.dir / "stdin.txt";
    std::ofstream(inFile, std::ios::binary) << setup.input;
    // Everything is made before the fork: the test has other threads, so the
    // child may only call what is safe after a fork until it execs.
    std::vector<std::string> envStrings = ChildEnvironment(setup);
    // These point into envStrings and setup.args, so neither vector may change or go away before
    // the exec.
    std::vector<char*> envp = Pointers(envStrings);
    std::vector<char*> argv = Pointers(setup.args);
    int pipeEnds[2] = {-1, -1};
    if (setup.pipeInput && pipe2(pipeEnds, O_CLOEXEC) != 0) pipeEnds[0] = -1;
    const int fds[3] = {setup.pipeInput ? pipeEnds[0] : open(inFile.c_str(), O_RDONLY | O_CLOEXEC),
                        open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                        open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    sigset_t none;
    sigemptyset(&none);
    pid = fork();
    if (pid == 0) {
        // The program starts with no signal blocked, whatever the test blocks.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 outlive the exec
        // while the opened descriptors do not.
        for (int i = 0; i < 3; ++i) dup2(fds[i], i);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when the exec failed. _exit skips the exit handlers and buffered output
        // copied from the test process, and Wait then returns 127.
        _exit(127);
    }
    for (int fd : fds) close(fd);
    inputPipe = pipeEnds[1];
    if (setup.pipeInput) Write(setup.input);
}

void ChildProcess::Write(const std::string& text) {
    for (std::size_t done = 0; inputPipe >= 0 && done < text.size();) {
        const ssize_t n = write(inputPipe, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::CloseInput() {
    if (inputPipe >= 0) close(inputPipe);
    inputPipe = -1;
}

ChildProcess::~ChildProcess() {
    CloseInput();
    if (Running()) {
        kill(pid, SIGKILL);
        Wait(5);
    }
}

bool ChildProcess::Running() {
    if (pid <= 0 || status) return false;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return true;
    // A program that exits with 3 stores 3; one ended by a signal stores -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return false;
}

int ChildProcess::Wait(double seconds) {
    if (!WaitUntil([&] { return !Running(); }, seconds)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        status = -1;
    }
    return status.value_or(-1);
}

void ChildProcess::Signal(int signal) {
    if (Running()) kill(pid, signal);
}

std::string ChildProcess::Out() const { return ReadFile(outFile); }

std::string ChildProcess::Err() const { return ReadFile(errFile); }

int RunQuietly(const std::vector<std::string>& args, double seconds) {
    char pattern[] = "/tmp/tarvex-run-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return -1;
    int status = -1;
    {
        // The inner block ends the child before its folder is removed.
        ChildProcess child({.args = args, .env = {}, .input = "", .dir = dir});
        status = child.Wait(seconds);
    }
    std::filesystem::remove_all(dir);
    return status;
}

}  // namespace tarvex
