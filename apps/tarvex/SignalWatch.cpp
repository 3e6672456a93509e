/*
 * Blocks SIGINT and SIGTERM in the calling thread and reads them from a non-blocking descriptor,
 * so Received can drain them without waiting.
 */
#include "SignalWatch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tarvex {
namespace {

sigset_t QuitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

SignalWatch::SignalWatch() {
    const sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalWatch::~SignalWatch() {
    if (fd >= 0) close(fd);
}

int SignalWatch::Received() {
    int received = 0;
    signalfd_siginfo info;
    // Ends when nothing is left to read; without a descriptor the result is 0.
    while (fd >= 0 && read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        received = static_cast<int>(info.ssi_signo);
    return received;
}

}  // namespace tarvex
