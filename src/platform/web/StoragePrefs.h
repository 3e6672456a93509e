#pragma once

#include <string>

#include "platform/Prefs.h"

namespace tarvex {

// Preferences in the page's local storage, under one prefix so they stay
// apart from what else the origin keeps. A write is stored when Set returns;
// a browser that refuses storage (private mode, a full quota) keeps the value
// for this visit only and the log says so once.
class StoragePrefs final : public Prefs {
public:
    explicit StoragePrefs(std::string prefix = "tarvex.") : prefix(std::move(prefix)) {}

    std::string Get(std::string_view key) const override;
    void Set(std::string_view key, std::string_view value) override;

private:
    std::string prefix;
};

}  // namespace tarvex
