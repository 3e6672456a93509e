/*
 * Keeps two records per device of a company, the terms versions it accepted and its question
 * counts by day, and merges them into one summary per device. Each write is a single insert that
 * settles a conflict itself, so callers need not look for an existing row first. The listing
 * derives its devices from those two tables alone.
 */
#include "store/DeviceRecords.h"

#include "UtcClock.h"
#include "db/Database.h"

namespace tarvex::server {

void RecordAgreement(Connection& db, std::int64_t companyId, std::string_view deviceId, std::string_view version,
                     std::int64_t now) {
    // On a repeat the first accepted_utc stays, and ListDevices picks the latest version by that
    // time.
    Statement insert = db.Prepare(
        "INSERT INTO agreements (company_id, device_id, version, accepted_utc) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (company_id, device_id, version) DO NOTHING");
    insert.Bind(1, companyId).Bind(2, deviceId).Bind(3, version).Bind(4, now).Run();
}

void CountQuestion(Connection& db, std::int64_t companyId, std::string_view deviceId, std::int64_t engineUnits,
                   std::int64_t now) {
    // Two questions on one day costing 40 and 25 units leave one row with questions 2 and
    // engine_units 65.
    Statement upsert = db.Prepare(
        "INSERT INTO device_usage (company_id, device_id, day, questions, engine_units) VALUES (?1, ?2, ?3, 1, ?4) "
        "ON CONFLICT (company_id, device_id, day) DO UPDATE SET questions = device_usage.questions + 1, "
        "engine_units = device_usage.engine_units + excluded.engine_units");
    upsert.Bind(1, companyId).Bind(2, deviceId).Bind(3, FormatUtcDay(now)).Bind(4, engineUnits).Run();
}

std::vector<DeviceSummary> ListDevices(Connection& db, std::int64_t companyId) {
    // UNION drops duplicate ids. Subqueries are used because a join would multiply rows: three
    // usage days and two agreements would give six, doubling the sum.
    Statement query = db.Prepare(
        "SELECT d.device_id, "
        "(SELECT CAST(COALESCE(SUM(u.questions), 0) AS BIGINT) FROM device_usage u WHERE u.company_id = ?1 "
        "AND u.device_id = d.device_id), "
        "(SELECT MAX(u.day) FROM device_usage u WHERE u.company_id = ?1 AND u.device_id = d.device_id), "
        "(SELECT a.version FROM agreements a WHERE a.company_id = ?1 AND a.device_id = d.device_id "
        "ORDER BY a.accepted_utc DESC, a.version DESC LIMIT 1) "
        "FROM (SELECT device_id FROM device_usage WHERE company_id = ?1 UNION "
        "SELECT device_id FROM agreements WHERE company_id = ?1) d ORDER BY d.device_id");
    query.Bind(1, companyId);
    std::vector<DeviceSummary> devices;
    while (query.Step()) {
        DeviceSummary device;
        device.deviceId = query.Text(0);
        device.questions = query.Int(1);
        // Null when the device only accepted terms and never asked.
        if (!query.IsNull(2)) device.lastDay = query.Text(2);
        if (!query.IsNull(3)) device.termsVersion = query.Text(3);
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace tarvex::server
