#include "store/History.h"

#include "db/Database.h"
#include "store/Images.h"

namespace tarvex::server {

void SaveToHistory(Connection& db, std::int64_t machineId, std::string_view sessionId, const Exchange& exchange,
                   const std::optional<StoredImage>& image, std::int64_t now) {
    Statement insert = db.Prepare(
        "INSERT INTO history_items (machine_id, session_id, created_utc, question, reply, image_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, machineId).Bind(2, sessionId).Bind(3, now).Bind(4, exchange.question).Bind(5, exchange.reply);
    if (image) {
        insert.Bind(6, image->id);
    } else {
        insert.BindOptional(6, std::nullopt);
    }
    insert.Run();
    Statement touch = db.Prepare("UPDATE machines SET last_used_utc = ?2, items = items + 1 WHERE id = ?1");
    touch.Bind(1, machineId).Bind(2, now).Run();
    if (!image) return;
    Statement add = db.Prepare(
        "UPDATE companies SET history_image_bytes = history_image_bytes + ?2 "
        "WHERE id = (SELECT company_id FROM machines WHERE id = ?1)");
    add.Bind(1, machineId).Bind(2, image->bytes).Run();
}

std::int64_t HistoryImageBytes(Connection& db, std::int64_t companyId) {
    Statement total = db.Prepare("SELECT history_image_bytes FROM companies WHERE id = ?1");
    total.Bind(1, companyId);
    return total.Step() ? total.Int(0) : 0;
}

std::vector<CompanyHistory> HistoryByCompany(Connection& db) {
    // The running totals: one row per machine, however long the history.
    Statement query = db.Prepare(
        "SELECT c.name, COALESCE(SUM(m.items), 0), c.history_image_bytes FROM companies c "
        "LEFT JOIN machines m ON m.company_id = c.id GROUP BY c.id, c.name, c.history_image_bytes ORDER BY c.name");
    std::vector<CompanyHistory> companies;
    while (query.Step()) companies.push_back({query.Text(0), query.Int(1), query.Int(2)});
    return companies;
}

std::vector<HistoryEntry> ListHistory(Connection& db, std::int64_t machineId) {
    Statement query = db.Prepare(
        "SELECT created_utc, session_id, question, reply, image IS NOT NULL OR image_id IS NOT NULL FROM history_items "
        "WHERE machine_id = ?1 "
        "ORDER BY created_utc, id");
    query.Bind(1, machineId);
    std::vector<HistoryEntry> entries;
    while (query.Step()) {
        entries.push_back({query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Int(4) != 0});
    }
    return entries;
}

namespace {

// A company whose history is all gone counts nothing; only totals that are
// not zero yet are written.
void ZeroTotals(Connection& db, std::int64_t companyId) {
    Statement machines = db.Prepare("UPDATE machines SET items = 0 WHERE company_id = ?1 AND items <> 0");
    machines.Bind(1, companyId).Run();
    Statement company =
        db.Prepare("UPDATE companies SET history_image_bytes = 0 WHERE id = ?1 AND history_image_bytes <> 0");
    company.Bind(1, companyId).Run();
}

}  // namespace

int DeleteExpiredHistory(Connection& db, std::int64_t now) {
    Statement expired = db.Prepare(
        "SELECT id FROM companies WHERE history = 0 AND history_off_utc IS NOT NULL AND history_off_utc <= ?1");
    expired.Bind(1, now - HistoryRetentionAfterOffSeconds);
    std::vector<std::int64_t> companies;
    while (expired.Step()) companies.push_back(expired.Int(0));
    int deleted = 0;
    for (std::int64_t company : companies) deleted += DeleteCompanyHistory(db, company);
    return deleted;
}

int DeleteCompanyHistory(Connection& db, std::int64_t companyId) {
    Statement remove = db.Prepare(
        "DELETE FROM history_items WHERE machine_id IN (SELECT id FROM machines WHERE company_id = ?1) "
        "RETURNING image_id");
    remove.Bind(1, companyId);
    int deleted = DeleteWithImages(db, remove);
    ZeroTotals(db, companyId);
    return deleted;
}

int RebuildHistoryTotals(Connection& db) {
    Statement machines = db.Prepare(
        "UPDATE machines SET items = (SELECT COUNT(*) FROM history_items h WHERE h.machine_id = machines.id) "
        "WHERE items <> (SELECT COUNT(*) FROM history_items h WHERE h.machine_id = machines.id)");
    machines.Run();
    int corrected = db.Changes();
    // Images saved before they had rows of their own are in history_items.
    Statement companies = db.Prepare(
        "UPDATE companies SET history_image_bytes = (SELECT COALESCE(SUM(COALESCE(length(h.image), i.bytes)), 0) "
        "FROM history_items h JOIN machines m ON m.id = h.machine_id LEFT JOIN images i ON i.id = h.image_id "
        "WHERE m.company_id = companies.id) "
        "WHERE history_image_bytes <> (SELECT COALESCE(SUM(COALESCE(length(h.image), i.bytes)), 0) "
        "FROM history_items h JOIN machines m ON m.id = h.machine_id LEFT JOIN images i ON i.id = h.image_id "
        "WHERE m.company_id = companies.id)");
    companies.Run();
    return corrected + db.Changes();
}

}  // namespace tarvex::server
