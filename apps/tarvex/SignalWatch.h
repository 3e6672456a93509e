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

    // Whether one of the signals arrived since the last call.
    bool Received();

private:
    int fd = -1;
};

}  // namespace tarvex
