#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tarvex {

// SIGINT and SIGTERM as something the main loop reads once per frame instead
// of a handler that could run anywhere. Must be made before any thread starts
// so every thread inherits the blocked mask and no thread is interrupted.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The signal that arrived since the last call (the last one when several
    // did), or 0 when none did.
    int Received();
    // Calls `wake` from a thread of its own as each signal arrives, so that a
    // loop asleep between frames takes it up at once; empty: no more calls.
    void WakeOnArrival(std::function<void()> wake);

private:
    int Read();
    void StopWaking();

    int fd = -1;
    int stopFd = -1;
    std::atomic<int> arrived{0};  // taken by the waking thread, for Received
    std::thread waking;
};

}  // namespace tarvex
