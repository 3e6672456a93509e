#include "store/History.h"

#include <map>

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
    // An image counts once for each entry that refers to it, not once per stored image: two
    // entries sharing one of 500 bytes add 1000. DeleteCompanyHistory subtracts by the same rule.
    Statement add = db.Prepare(
        "UPDATE companies SET history_image_bytes = history_image_bytes + ?2 "
        "WHERE id = (SELECT company_id FROM machines WHERE id = ?1)");
    add.Bind(1, machineId).Bind(2, image->bytes).Run();
}

std::int64_t HistoryImageBytes(Connection& db, std::int64_t companyId) {
    Statement total = db.Prepare("SELECT history_image_bytes FROM companies WHERE id = ?1");
    total.Bind(1, companyId);
    // An unknown company reads as 0, the same as one with no saved images.
    return total.Step() ? total.Int(0) : 0;
}

std::vector<CompanyHistory> HistoryByCompany(Connection& db) {
    // The running totals: one row per machine, however long the history.
    Statement query = db.Prepare(
        "SELECT c.id, c.name, CAST(COALESCE(SUM(m.items), 0) AS BIGINT), c.history_image_bytes FROM companies c "
        "LEFT JOIN machines m ON m.company_id = c.id GROUP BY c.id, c.name, c.history_image_bytes ORDER BY c.name");
    std::vector<CompanyHistory> companies;
    while (query.Step()) companies.push_back({query.Int(0), query.Text(1), query.Int(2), query.Int(3)});
    return companies;
}

std::vector<HistoryEntry> ListHistory(Connection& db, std::int64_t machineId) {
    // An entry's image is either in its own image column or referred to by image_id, so either one
    // sets the flag. The id settles the order of entries saved in the same second.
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

// FTS5: the machine's column, and any of the words in the question's.
std::string SqliteMatch(std::int64_t machineId, const std::vector<std::string>& words) {
    // Machine 7 with two words gives machine : "m7" AND question : (first OR second), each word
    // passed through FtsQuoted. The parentheses hold the whole OR list under the question filter.
    // They must not be empty, which the early return in RecallFromHistory sees to.
    std::string any;
    for (const std::string& word : words) any.append(any.empty() ? "" : " OR ").append(FtsQuoted(word));
    return "machine : \"m" + std::to_string(machineId) + "\" AND question : (" + any + ")";
}

// PostgreSQL's web search form never fails on what it is given.
std::string PostgresMatch(const std::vector<std::string>& words) {
    // A bare "or" between words is the OR operator of this search form; without it every word
    // would have to match. The machine is left out because the SQL filters on machine_id itself.
    std::string any;
    for (const std::string& word : words) any.append(any.empty() ? "" : " or ").append(word);
    return any;
}

}  // namespace

// PostgreSQL's index goes with its rows when they are vacuumed.
void ForgetDeletedWords(Connection& db) {
    // FTS5 takes commands as inserts into the column named after the table, so this adds no row.
    if (db.SqlDialect() == Dialect::Sqlite) db.Exec("INSERT INTO history_search (history_search) VALUES ('optimize')");
}

// The machine's rows after a recalled one that are looked at for its
// session's next questions, and how many of those are kept.
constexpr int LaterRowsLookedAt = 20;
constexpr int LaterQuestionsKept = 3;

std::vector<RecalledExchange> RecallFromHistory(Connection& db, std::int64_t companyId, std::int64_t machineId,
                                                std::string_view sessionId, const std::vector<std::string>& words,
                                                int window, int most) {
    if (words.empty() || window <= 0) return {};
    Statement start =
        db.Prepare("SELECT id FROM history_items WHERE machine_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2");
    start.Bind(1, machineId).Bind(2, std::int64_t{window - 1});
    const std::int64_t from = start.Step() ? start.Int(0) : 0;
    // Both join back to the rows themselves, so only what is still saved,
    // under this company's machine, can come back. Newest first, so the
    // search stops at the most-th match; a ranking (bm25, ts_rank) would
    // weigh every row that holds a word, in the whole store.
    static constexpr const char* Sqlite =
        "SELECT h.created_utc, h.question, h.reply, h.id, h.session_id FROM history_search s "
        "JOIN history_items h ON h.id = s.rowid "
        "JOIN machines m ON m.id = h.machine_id JOIN companies c ON c.id = m.company_id "
        "WHERE history_search MATCH ?4 AND s.rowid >= ?6 AND h.machine_id = ?1 AND m.company_id = ?2 "
        "AND c.history = 1 AND h.session_id <> ?3 ORDER BY s.rowid DESC LIMIT ?5";
    static constexpr const char* Postgres =
        "SELECT h.created_utc, h.question, h.reply, h.id, h.session_id FROM history_items h "
        "JOIN machines m ON m.id = h.machine_id JOIN companies c ON c.id = m.company_id "
        "WHERE h.machine_id = ?1 AND h.id >= ?6 AND h.search @@ websearch_to_tsquery('english', ?4) "
        "AND m.company_id = ?2 AND c.history = 1 AND h.session_id <> ?3 ORDER BY h.id DESC LIMIT ?5";
    const bool postgres = db.SqlDialect() == Dialect::Postgres;
    Statement query = db.Prepare(postgres ? Postgres : Sqlite);
    std::string match = postgres ? PostgresMatch(words) : SqliteMatch(machineId, words);
    query.Bind(1, machineId).Bind(2, companyId).Bind(3, sessionId).Bind(4, std::string_view(match));
    query.Bind(5, std::int64_t{most}).Bind(6, from);
    std::vector<RecalledExchange> found;
    std::vector<std::pair<std::int64_t, std::string>> where;  // each one's row and session
    while (query.Step()) {
        found.push_back({query.Int(0), query.Text(1), query.Text(2), {}});
        where.emplace_back(query.Int(3), query.Text(4));
    }
    // A session's next questions on the machine follow its row closely: only
    // the machine's next few rows are looked at, so an ask reads a bounded
    // number whatever the history holds.
    static constexpr const char* Later =
        "SELECT question FROM (SELECT id, session_id, question FROM history_items WHERE machine_id = ?1 AND id > ?2 "
        "ORDER BY id LIMIT ?4) AS following WHERE session_id = ?3 ORDER BY id LIMIT ?5";
    for (std::size_t i = 0; i < found.size(); ++i) {
        Statement next = db.Prepare(Later);
        next.Bind(1, machineId).Bind(2, where[i].first).Bind(3, std::string_view(where[i].second));
        next.Bind(4, std::int64_t{LaterRowsLookedAt}).Bind(5, std::int64_t{LaterQuestionsKept});
        while (next.Step()) found[i].later.push_back(next.Text(0));
    }
    return found;
}

int DeleteExpiredHistory(Connection& db, std::int64_t now) {
    Statement expired = db.Prepare(
        "SELECT id FROM companies WHERE history = 0 AND history_off_utc IS NOT NULL AND history_off_utc <= ?1");
    // The cutoff is 183 days, or 15811200 seconds, before now; history switched off exactly then
    // is already expired.
    expired.Bind(1, now - HistoryRetentionAfterOffSeconds);
    // The ids are collected first, so the query has run to its end before its table is updated. A
    // company stays in this list after its history is gone and then simply adds 0.
    std::vector<std::int64_t> companies;
    while (expired.Step()) companies.push_back(expired.Int(0));
    int deleted = 0;
    for (std::int64_t company : companies) deleted += DeleteCompanyHistory(db, company);
    return deleted;
}

namespace {

// Each batch takes what it deleted off the running totals, so they stay
// right between batches too. remove returns machine_id, image_id and the
// length of an inline image of each deleted row.
int DeleteHistoryBatch(Connection& db, std::int64_t companyId, Statement& remove) {
    std::map<std::int64_t, std::int64_t> perMachine;
    std::map<std::int64_t, std::int64_t> perImage;
    std::int64_t bytes = 0;
    int deleted = 0;
    while (remove.Step()) {
        ++deleted;
        ++perMachine[remove.Int(0)];
        if (!remove.IsNull(1)) ++perImage[remove.Int(1)];
        if (!remove.IsNull(2)) bytes += remove.Int(2);
    }
    for (auto [image, entries] : perImage) {
        if (auto stored = FindImage(db, image)) bytes += stored->bytes * entries;
        ForgetImageIfUnused(db, image);
    }
    for (auto [machine, entries] : perMachine) {
        Statement count = db.Prepare("UPDATE machines SET items = items - ?2 WHERE id = ?1");
        count.Bind(1, machine).Bind(2, entries).Run();
    }
    if (bytes > 0) {
        Statement total =
            db.Prepare("UPDATE companies SET history_image_bytes = history_image_bytes - ?2 WHERE id = ?1");
        total.Bind(1, companyId).Bind(2, bytes).Run();
    }
    return deleted;
}

}  // namespace

int DeleteCompanyHistory(Connection& db, std::int64_t companyId) {
    Statement remove = db.Prepare(
        "DELETE FROM history_items WHERE id IN (SELECT h.id FROM history_items h JOIN machines m ON "
        "m.id = h.machine_id WHERE m.company_id = ?1 ORDER BY h.id LIMIT ?2) "
        "RETURNING machine_id, image_id, length(image)");
    remove.Bind(1, companyId).Bind(2, std::int64_t{DeletionBatch});
    return DeleteHistoryBatch(db, companyId, remove);
}

int DeleteMachineHistory(Connection& db, std::int64_t companyId, std::int64_t machineId) {
    Statement remove = db.Prepare(
        "DELETE FROM history_items WHERE id IN (SELECT h.id FROM history_items h JOIN machines m ON "
        "m.id = h.machine_id WHERE m.company_id = ?1 AND m.id = ?3 ORDER BY h.id LIMIT ?2) "
        "RETURNING machine_id, image_id, length(image)");
    remove.Bind(1, companyId).Bind(2, std::int64_t{DeletionBatch}).Bind(3, machineId);
    return DeleteHistoryBatch(db, companyId, remove);
}

int RebuildHistoryTotals(Connection& db) {
    Statement machines = db.Prepare(
        "UPDATE machines SET items = (SELECT COUNT(*) FROM history_items h WHERE h.machine_id = machines.id) "
        "WHERE items <> (SELECT COUNT(*) FROM history_items h WHERE h.machine_id = machines.id)");
    machines.Run();
    // Read before the next statement runs, since Changes is asked again for that one. The WHERE
    // clause skips totals that already match, so the count is of corrections only.
    int corrected = db.Changes();
    // Images saved before they had rows of their own are in history_items.
    Statement companies = db.Prepare(
        "UPDATE companies SET history_image_bytes = (SELECT COALESCE(SUM(COALESCE(length(h.image), i.bytes)), 0) "
        "FROM history_items h JOIN machines m ON m.id = h.machine_id LEFT JOIN images i ON i.id = h.image_id "
        "WHERE m.company_id = companies.id) "
        "WHERE history_image_bytes <> (SELECT COALESCE(SUM(COALESCE(length(h.image), i.bytes)), 0) "
        "FROM history_items h JOIN machines m ON m.id = h.machine_id LEFT JOIN images i ON i.id = h.image_id "
        "WHERE m.company_id = companies.id)");
    // Entries without an image give NULL, which SUM skips; a company with no images at all gets 0
    // from the outer COALESCE.
    companies.Run();
    return corrected + db.Changes();
}

}  // namespace tarvex::server
