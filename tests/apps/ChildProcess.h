#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

// A program run by a test: its environment is the test's with some names
// set or removed, standard input is a given text, and standard output and
// error go to files that can be read while it runs.
class ChildProcess {
public:
    struct Setup {
        std::vector<std::string> args;                          // args[0] is the program
        std::map<std::string, std::optional<std::string>> env;  // no value: removed
        std::string input;
        std::filesystem::path dir;  // where the output files go
        // Standard input is a pipe that the test writes with Write while the
        // program runs, after input; it ends with CloseInput.
        bool pipeInput = false;
    };

    explicit ChildProcess(Setup setup);
    ~ChildProcess();  // kills it if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status, or -1 when it did not end within the time (it is then
    // killed) or ended by a signal.
    int Wait(double seconds);
    bool Running();
    void Signal(int signal);
    void Write(const std::string& text);
    void CloseInput();

    std::string Out() const;
    std::string Err() const;

private:
    std::filesystem::path outFile;
    std::filesystem::path errFile;
    pid_t pid = -1;
    int inputPipe = -1;
    std::optional<int> status;
};

// Runs a program to its end; the exit status, or -1 when it ran too long.
int RunQuietly(const std::vector<std::string>& args, double seconds);

// Waits on the real clock until done() holds, checking every 20 ms.
template <class Done>
bool WaitUntil(Done done, double seconds);

}  // namespace tarvex

#include <chrono>
#include <thread>

template <class Done>
bool tarvex::WaitUntil(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
