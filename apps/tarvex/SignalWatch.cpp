/*
 * Turns SIGINT and SIGTERM into data on a descriptor, which the main loop polls through Received.
 * An optional thread waits on the same descriptor, stores what it takes in `arrived` and calls
 * back, so Received has to look in both places. A second descriptor tells that thread to stop.
 */
#include "SignalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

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
    // Blocked first, so that a signal stays pending for the descriptor instead of ending the
    // process.
    const sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SignalWatch::~SignalWatch() {
    // The thread polls both descriptors, so it has to be gone before they close.
    StopWaking();
    if (fd >= 0) close(fd);
    if (stopFd >= 0) close(stopFd);
}

int SignalWatch::Read() {
    int received = 0;
    signalfd_siginfo info;
    while (fd >= 0 && read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        received = static_cast<int>(info.ssi_signo);
    return received;
}

int SignalWatch::Received() {
    const int read = Read();
    const int taken = arrived.exchange(0);
    return read ? read : taken;
}

void SignalWatch::WakeOnArrival(std::function<void()> wake) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    StopWaking();
    if (!wake || fd < 0 || stopFd < 0) return;
    waking = std::thread([this, wake = std::move(wake)] {
        pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents) return;
            if (const int signal = Read()) {
                // Stored before the call, so the loop it wakes already finds the signal.
                arrived = signal;
                wake();
            }
        }
    });
}

void SignalWatch::StopWaking() {
    if (!waking.joinable()) return;
    const std::uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    waking.join();
    // Resets the counter; otherwise the next waking thread would stop at once.
    std::uint64_t count = 0;
    (void)!read(stopFd, &count, sizeof count);
}

}  // namespace tarvex
