/*
 * Reads and writes the companies table, with each operation preparing its own statement on the
 * caller's connection. Lookups and the list select the same five columns first, in one order,
 * because ReadCompany picks them by position. A name is kept twice, as given and folded in
 * name_key, and whatever writes or searches name_key has to fold the same way for a company to be
 * found.
 */
#include "store/Companies.h"

#include <algorithm>

#include "Text.h"
#include "db/Database.h"

namespace tarvex::server {

namespace {

// Columns in the order ReadCompany expects them.
Company ReadCompany(const Statement& row) {
    Company company;
    company.id = row.Int(0);
    company.name = row.Text(1);
    company.history = row.Int(2) != 0;
    company.warning = row.Text(3);
    // A null column leaves the optional unset, which is distinct from a stored empty string.
    if (!row.IsNull(4)) company.termsVersion = row.Text(4);
    return company;
}

// A blob shorter than the hash leaves zeros at its end and a longer one is cut, so the copy stays
// within both buffers.
KeyHash ToHash(const std::string& bytes) {
    KeyHash hash{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), hash.size()), hash.begin());
    return hash;
}

}  // namespace

std::optional<Company> FindCompanyByKey(Connection& db, const KeyHash& hash) {
    // The company's own key, or one a pairing link gave a device of it.
    for (const char* sql :
         {"SELECT id, name, history, warning, terms_version, key_hash FROM companies WHERE key_hash = ?1",
          "SELECT c.id, c.name, c.history, c.warning, c.terms_version, d.key_hash FROM device_keys d "
          "JOIN companies c ON c.id = d.company_id WHERE d.key_hash = ?1"}) {
        // The company's own key is tried first. The key_hash column comes sixth, past what
        // ReadCompany reads, and is there only for the compare below.
        Statement query = db.Prepare(sql);
        query.BindBlob(1, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
        if (!query.Step()) continue;
        // The index finds the row; the decision is the constant-time compare.
        if (!SameHash(ToHash(query.Blob(5)), hash)) return std::nullopt;
        return ReadCompany(query);
    }
    return std::nullopt;
}

std::optional<Company> FindCompanyByName(Connection& db, std::string_view name) {
    Statement query = db.Prepare("SELECT id, name, history, warning, terms_version FROM companies WHERE name_key = ?1");
    query.Bind(1, FoldCase(TrimText(name)));
    if (!query.Step()) return std::nullopt;
    return ReadCompany(query);
}

std::int64_t AddCompany(Connection& db, const NewCompany& company, const KeyHash& keyHash, std::int64_t now) {
    Statement insert = db.Prepare(
        "INSERT INTO companies (name, name_key, key_hash, history, warning, terms_version, created_utc) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.Bind(1, company.name).Bind(2, FoldCase(company.name));
    insert.BindBlob(3, std::string_view(reinterpret_cast<const char*>(keyHash.data()), keyHash.size()));
    // The flag is stored as 1 or 0, which SetCompanyHistory's CASE tests as history = 1.
    insert.Bind(4, std::int64_t{company.history}).Bind(5, company.warning).BindOptional(6, company.termsVersion);
    insert.Bind(7, now).Run();
    return db.LastInsertId();
}

std::vector<Company> ListCompanies(Connection& db) {
    Statement query =
        db.Prepare("SELECT id, name, history, warning, terms_version FROM companies ORDER BY name_key, id");
    std::vector<Company> companies;
    while (query.Step()) companies.push_back(ReadCompany(query));
    return companies;
}

// The CASE sees the row as it was before the update, although history is set in the same
// statement. Switched off at 1000, a company with history on gets 1000; off again at 2000 finds
// history already 0 and keeps 1000; switching on clears the time to NULL.
void SetCompanyHistory(Connection& db, std::int64_t companyId, bool on, std::int64_t now) {
    // Only an actual switch from on to off stamps the time; repeating "off"
    // must not push the end of the retention period further out.
    Statement update = db.Prepare(
        "UPDATE companies SET history_off_utc = CASE "
        "WHEN ?2 = 1 THEN NULL WHEN history = 1 THEN ?3 ELSE history_off_utc END, history = ?2 WHERE id = ?1");
    update.Bind(1, companyId).Bind(2, std::int64_t{on}).Bind(3, now).Run();
}

// Name and name_key change in one statement, so they cannot drift apart.
void RenameCompany(Connection& db, std::int64_t companyId, const std::string& name) {
    Statement update = db.Prepare("UPDATE companies SET name = ?2, name_key = ?3 WHERE id = ?1");
    update.Bind(1, companyId).Bind(2, name).Bind(3, FoldCase(name)).Run();
}

// Only the company's own key changes; rows in device_keys stay, so FindCompanyByKey still finds
// the company by those.
void ReplaceCompanyKey(Connection& db, std::int64_t companyId, const KeyHash& keyHash) {
    Statement update = db.Prepare("UPDATE companies SET key_hash = ?2 WHERE id = ?1");
    update.Bind(1, companyId);
    update.BindBlob(2, std::string_view(reinterpret_cast<const char*>(keyHash.data()), keyHash.size())).Run();
}

void RemoveCompany(Connection& db, std::int64_t companyId) {
    Statement remove = db.Prepare("DELETE FROM companies WHERE id = ?1");
    remove.Bind(1, companyId).Run();
}

}  // namespace tarvex::server
