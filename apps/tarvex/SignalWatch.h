#pragma once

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

private:
    int fd = -1;
};

}  // namespace tarvex
