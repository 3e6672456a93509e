/*
 * Keeps two records per device of a company: the terms versions it accepted and its daily usage.
 * Each is written by one INSERT with a conflict clause, so the caller need not look for an
 * existing row first.
 */
#include "store/DeviceRecords.h"

#include "UtcClock.h"
#include "db/Database.h"

namespace tarvex::server {

void RecordAgreement(Connection& db, std::int64_t companyId, std::string_view deviceId, std::string_view version,
                     std::int64_t now) {
    Statement insert = db.Prepare(
        "INSERT INTO agreements (company_id, device_id, version, accepted_utc) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (company_id, device_id, version) DO NOTHING");
    insert.Bind(1, companyId).Bind(2, deviceId).Bind(3, version).Bind(4, now).Run();
}

// The UTC day is part of the key, so the first question of a day inserts a row and later ones add
// to it: units 5 and then 7 leave questions at 2 and engine_units at 12.
void CountQuestion(Connection& db, std::int64_t companyId, std::string_view deviceId, std::int64_t engineUnits,
                   std::int64_t now) {
    Statement upsert = db.Prepare(
        "INSERT INTO device_usage (company_id, device_id, day, questions, engine_units) VALUES (?1, ?2, ?3, 1, ?4) "
        "ON CONFLICT (company_id, device_id, day) DO UPDATE SET questions = device_usage.questions + 1, "
        "engine_units = device_usage.engine_units + excluded.engine_units");
    upsert.Bind(1, companyId).Bind(2, deviceId).Bind(3, FormatUtcDay(now)).Bind(4, engineUnits).Run();
}

}  // namespace tarvex::server
