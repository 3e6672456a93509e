/*
 * Keeps preferences in memory and logs the key of each write, so a test can seed values and check
 * what was saved.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Prefs.h"

namespace tarvex {

class FakePrefs final : public Prefs {
public:
    std::string Get(std::string_view key) const override {
        auto it = values.find(key);
        // A missing key reads the same as one stored empty.
        return it == values.end() ? std::string() : it->second;
    }
    void Set(std::string_view key, std::string_view value) override {
        values.insert_or_assign(std::string(key), std::string(value));
        writes.emplace_back(key);
    }

    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> writes;  // keys in the order they were written
};

}  // namespace tarvex
