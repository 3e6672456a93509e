/*
 * Answers from memory which company a key hash belongs to. Find serves entries, while Remember and
 * Forget change the table, and Refresh drives both from the store's current answers. Lookups share
 * the mutex; whatever adds, changes or removes entries takes it alone. Each entry carries two
 * times: its confirmation decides whether it may be served, its last use whether it is kept.
 */
#include "KeyCache.h"

#include <cstring>
#include <mutex>

#include "db/Store.h"

namespace tarvex::server {

std::size_t KeyCache::HashOfHash::operator()(const KeyHash& hash) const {
    std::size_t value = 0;
    // A SHA-256 digest is already evenly spread, so its leading bytes serve as the table's hash.
    std::memcpy(&value, hash.data(), sizeof value);
    return value;
}

std::optional<Company> KeyCache::Find(const KeyHash& hash, Clock::time_point now) {
    std::shared_lock lock(mutex);
    auto found = entries.find(hash);
    if (found == entries.end() || now - found->second.confirmed >= ServedFor) return std::nullopt;
    found->second.lastUsed.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    return found->second.company;
}

void KeyCache::Remember(const KeyHash& hash, const Company& company, Clock::time_point now) {
    std::unique_lock lock(mutex);
    auto found = entries.find(hash);
    if (found == entries.end()) {
        if (entries.size() >= Capacity) {
            // The key used longest ago makes room; a miss costs a lookup in
            // the store anyway, so the scan is cheap beside it.
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->second.lastUsed.load(std::memory_order_relaxed) <
                    oldest->second.lastUsed.load(std::memory_order_relaxed)) {
                    oldest = it;
                }
            }
            entries.erase(oldest);
        }
        found = entries.try_emplace(hash).first;
        found->second.lastUsed.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // For a key already held, only the company and the confirmation time change. Leaving lastUsed
    // alone keeps Refresh from making an idle key look used, so Held can still drop it.
    found->second.company = company;
    found->second.confirmed = now;
}

void KeyCache::Forget(const KeyHash& hash) {
    std::unique_lock lock(mutex);
    entries.erase(hash);
}

std::vector<KeyHash> KeyCache::Held(Clock::time_point now) {
    std::unique_lock lock(mutex);
    std::vector<KeyHash> held;
    for (auto it = entries.begin(); it != entries.end();) {
        Clock::time_point used{Clock::duration(it->second.lastUsed.load(std::memory_order_relaxed))};
        if (now - used >= ServedFor) {
            it = entries.erase(it);
        } else {
            held.push_back(it->first);
            ++it;
        }
    }
    return held;
}

void KeyCache::Refresh(Store& db) {
    // Held returns copies, so the mutex is free during the store reads and Find is not held up by
    // them.
    for (const KeyHash& hash : Held(Clock::now())) {
        auto company = db.Read([&](Connection& c) { return FindCompanyByKey(c, hash); });
        if (company) {
            Remember(hash, *company, Clock::now());
        } else {
            Forget(hash);
        }
    }
}

}  // namespace tarvex::server
