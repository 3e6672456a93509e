#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvex::server {

// Holds back an address that keeps presenting keys the store does not
// know: each such key costs a store lookup, and a guesser could make
// thousands a second. Past Limit of them within a minute the address is
// refused without a lookup until that minute is over; right keys from it
// are not counted and, once confirmed, are served from the key cache as
// before. Times are passed in, so the rule can be tried without waiting.
class WrongKeys {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int Limit = 30;  // per address and minute
    static constexpr auto Window = std::chrono::minutes(1);

    // Whether a key from address may be looked up in the store now.
    bool MayLookUp(const std::string& address, Clock::time_point now);
    // The store did not know a key that address presented.
    void Missed(const std::string& address, Clock::time_point now);
    // Lookups refused since the start.
    std::uint64_t Refused() const;

private:
    struct Count {
        Clock::time_point since;
        int wrong = 0;
    };
    // Forgets the addresses whose minute is over, once there are many.
    void Prune(Clock::time_point now);

    mutable std::mutex mutex;
    std::unordered_map<std::string, Count> byAddress;
    std::uint64_t refused = 0;
};

}  // namespace tarvex::server
