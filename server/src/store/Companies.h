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

// The name must have passed CheckMachineName; throws DatabaseError when
// another company has it (letter case aside).
void RenameCompany(Connection& db, std::int64_t companyId, const std::string& name);

// The company's key is replaced: the old one no longer finds it.
void ReplaceCompanyKey(Connection& db, std::int64_t companyId, const KeyHash& keyHash);

// The company's row and what hangs off it by key (machines, agreements,
// counts). Its history and sessions, which hold images, go first, in batches.
void RemoveCompany(Connection& db, std::int64_t companyId);

}  // namespace tarvex::server
