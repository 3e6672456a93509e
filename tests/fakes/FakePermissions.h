#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Permissions.h"

namespace tarvex {

// Permissions granted by the test; every request is recorded and changes nothing.
class FakePermissions final : public Permissions {
public:
    bool HasPermission(std::string_view name) override { return granted.contains(name); }
    void RequestPermissions(const std::vector<std::string>& names) override { requests.push_back(names); }

    void Grant(std::string_view name) { granted.emplace(name); }

    std::set<std::string, std::less<>> granted;
    std::vector<std::vector<std::string>> requests;
};

}  // namespace tarvex
