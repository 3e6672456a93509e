#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Keys.h"

namespace tarvex::server {

class Connection;

struct Company {
    std::int64_t id = 0;
    std::string name;
    bool history = false;
    std::string warning;
    std::optional<std::string> termsVersion;  // none: the service names no version
};

struct NewCompany {
    std::string name;
    bool history = false;
    std::string warning;
    std::optional<std::string> termsVersion;
};

// The company whose stored key hash equals hash, compared in constant time.
std::optional<Company> FindCompanyByKey(Connection& db, const KeyHash& hash);

// Letter case aside.
std::optional<Company> FindCompanyByName(Connection& db, std::string_view name);

// Throws DatabaseError when a company of that name (letter case aside) exists.
std::int64_t AddCompany(Connection& db, const NewCompany& company, const KeyHash& keyHash, std::int64_t now);

std::vector<Company> ListCompanies(Connection& db);

// Switching history off starts the retention period of what was saved.
void SetCompanyHistory(Connection& db, std::int64_t companyId, bool on, std::int64_t now);

}  // namespace tarvex::server
