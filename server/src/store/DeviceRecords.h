#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::server {

class Connection;

// Remembers that a device of the company accepted a terms version; accepting
// the same version again changes nothing.
void RecordAgreement(Connection& db, std::int64_t companyId, std::string_view deviceId, std::string_view version,
                     std::int64_t now);

// Counts one answered question of a device for billing, with the engine's
// measure of the work it took. Only counts are kept, never the question.
void CountQuestion(Connection& db, std::int64_t companyId, std::string_view deviceId, std::int64_t engineUnits,
                   std::int64_t now);

}  // namespace tarvex::server
