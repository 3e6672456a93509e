#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// The device's small persistent store of strings by key.
class Prefs {
public:
    virtual ~Prefs() = default;
    // The stored value; the empty string for a key that was never written.
    virtual std::string Get(std::string_view key) const = 0;
    // Stores the value and saves the store to permanent storage before returning,
    // so a value the app relies on survives the process ending right after.
    virtual void Set(std::string_view key, std::string_view value) = 0;
};

}  // namespace tarvex
