/*
 * Reports network reachability from a cached interface scan that is renewed once it is old enough
 * by the app clock. The service's host is judged once, in the constructor; for a loopback host no
 * scan takes place.
 */
#include "platform/desktop/system/InterfaceNetwork.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

#include "platform/Clock.h"
#include "platform/LoopbackHost.h"

namespace tarvex {
namespace {

// getifaddrs lists interfaces without an address too, with a null pointer here, and entries of
// other families such as link-layer ones.
bool IsAddress(const sockaddr* addr) { return addr && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6); }

bool IsUsable(const ifaddrs& ifa) {
    const unsigned flags = ifa.ifa_flags;
    return IsAddress(ifa.ifa_addr) && (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

}  // namespace

InterfaceNetwork::InterfaceNetwork(const Clock& clock, std::string_view serviceUrl, Scanner scan)
    : clock(clock), scan(std::move(scan)), loopbackService(IsLoopbackHost(HostOf(serviceUrl))) {}

Reachability InterfaceNetwork::Current() {
    if (loopbackService) return Reachability::LocalNetwork;
    const double now = clock.Now();
    // The scanned flag forces the first scan whatever the clock reads. After a scan at 10.0 the
    // cached answer serves until 10.5.
    if (!scanned || now - scannedAt >= RescanAfter) {
        cached = scan();
        scanned = true;
        scannedAt = now;
    }
    return cached;
}

Reachability InterfaceNetwork::ScanInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return Reachability::NoNetwork;
    Reachability found = Reachability::NoNetwork;
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!IsUsable(*ifa)) continue;
        // A wired or wireless LAN wins over a mobile-broadband modem.
        const bool mobile = std::strncmp(ifa->ifa_name, "wwan", 4) == 0;
        if (!mobile) {
            found = Reachability::LocalNetwork;
            break;
        }
        // Remembered while the search goes on, so wwan0 followed by eth0 still gives LocalNetwork.
        found = Reachability::MobileData;
    }
    ::freeifaddrs(list);
    return found;
}

std::string InterfaceNetwork::HostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const auto at = url.rfind('@');
    if (at != std::string_view::npos) url.remove_prefix(at + 1);
    if (url.starts_with('[')) return std::string(url.substr(1, url.find(']') - 1));
    return std::string(url.substr(0, url.find(':')));
}

}  // namespace tarvex
