#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the store knows of one of a company's devices.
struct DeviceSummary {
    std::string deviceId;
    std::int64_t questions = 0;
    std::optional<std::string> lastDay;       // UTC day of its last question
    std::optional<std::string> termsVersion;  // the latest version it accepted
};
// Every device the company's questions or agreements name, by id.
std::vector<DeviceSummary> ListDevices(Connection& db, std::int64_t companyId);

}  // namespace tarvex::server
