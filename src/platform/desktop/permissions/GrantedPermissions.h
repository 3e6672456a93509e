#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Permissions.h"

namespace tarvex {

// A desktop session has no runtime permissions to ask for: whoever runs the
// app already decides which devices it may open, and a device that cannot be
// opened fails where it is opened.
class GrantedPermissions final : public Permissions {
public:
    bool HasPermission(std::string_view) override { return true; }
    void RequestPermissions(const std::vector<std::string>&) override {}
};

}  // namespace tarvex
