#pragma once

namespace tarvex {

// Whether the device can reach a network at all, as the platform reports it.
enum class Reachability { NoNetwork, MobileData, LocalNetwork };

inline bool HasNetwork(Reachability r) { return r != Reachability::NoNetwork; }

// Read once per frame, so an adapter must answer from a cache.
class Network {
public:
    virtual ~Network() = default;
    virtual Reachability Current() = 0;
};

}  // namespace tarvex
