#pragma once

#include <sys/types.h>

#include <string>

namespace tarvex {

// An X display for window tests: the one in DISPLAY when set, else a private
// Xvfb server that picks a free display number itself and is ended with this
// object. Available() is false when neither can be had.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Available() const { return !name.empty(); }
    const std::string& Reason() const { return reason; }

private:
    void Start();

    pid_t server = -1;
    std::string name;
    std::string reason;
};

}  // namespace tarvex
