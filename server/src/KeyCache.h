#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "Keys.h"
#include "store/Companies.h"

namespace tarvex::server {

class Store;

// The companies of app keys the store confirmed lately, so that most
// requests are admitted without the store, and a stalled store holds up
// only the requests that need it. Every key held is looked up again every
// few seconds (Refresh), so a changed or removed key takes effect within
// that; while the store cannot be reached, a key confirmed within the last
// minute is still served. Only keys the store knew are held, and only so
// many: made-up keys can neither grow it nor push out real ones for long.
// Times are passed in, so the rules can be tried without waiting.
class KeyCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto RefreshEvery = std::chrono::seconds(2);
    // How long a key is served without a new confirmation, and how long
    // an unused one is kept.
    static constexpr auto ServedFor = std::chrono::seconds(60);
    static constexpr std::size_t Capacity = 4096;

    std::optional<Company> Find(const KeyHash& hash, Clock::time_point now);
    void Remember(const KeyHash& hash, const Company& company, Clock::time_point now);
    void Forget(const KeyHash& hash);
    // The keys to look up again; those unused for ServedFor are dropped.
    std::vector<KeyHash> Held(Clock::time_point now);

    // Looks every held key up in the store once; stops at the first store
    // failure, leaving what was confirmed last (throws it on).
    void Refresh(Store& db);

private:
    struct HashOfHash {
        std::size_t operator()(const KeyHash& hash) const;
    };
    struct Entry {
        Company company;
        Clock::time_point confirmed;
        std::atomic<Clock::rep> lastUsed{0};  // set under the shared lock
    };

    std::shared_mutex mutex;
    // The hashes are SHA-256 of the keys: how fast a lookup misses tells a
    // client nothing about any real key.
    std::unordered_map<KeyHash, Entry, HashOfHash> entries;
};

}  // namespace tarvex::server
