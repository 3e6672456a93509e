#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/Network.h"

namespace tarvex {

class Clock;

// Network reachability from the kernel's interface list. The list is read at
// most every RescanAfter seconds of the app clock, so reading every frame is
// cheap. A service on a loopback address is always reachable.
class InterfaceNetwork final : public Network {
public:
    static constexpr double RescanAfter = 0.5;
    using Scanner = std::function<Reachability()>;

    InterfaceNetwork(const Clock& clock, std::string_view serviceUrl, Scanner scan = ScanInterfaces);

    Reachability Current() override;

    // An interface that is up and running, not loopback, with an address.
    static Reachability ScanInterfaces();
    static std::string HostOf(std::string_view url);

private:
    const Clock& clock;
    Scanner scan;
    bool loopbackService;
    bool scanned = false;
    double scannedAt = 0;
    Reachability cached = Reachability::NoNetwork;
};

}  // namespace tarvex
