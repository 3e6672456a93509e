/*
 * Keeps each company's machines as database rows, found by id or by a case-folded copy of the name
 * stored beside it. A typed name goes through CheckMachineName first, and its trimmed result is
 * what adding and renaming expect. Lookups and the list share one column list and one row reader.
 * They filter by company, while renaming and removing go by machine id alone, so the caller must
 * already know that the machine is the company's.
 */
#include "store/Machines.h"

#include "Text.h"
#include "db/Database.h"

namespace tarvex::server {

namespace {

constexpr const char* MachineColumns = "SELECT m.id, m.name, m.last_used_utc, m.items FROM machines m ";

// Reads columns by position, so the order here must match MachineColumns. A null last use stays an
// empty optional instead of turning into time 0.
Machine ReadMachine(const Statement& row) {
    Machine machine;
    machine.id = row.Int(0);
    machine.name = row.Text(1);
    if (!row.IsNull(2)) machine.lastUsedUtc = row.Int(2);
    machine.items = row.Int(3);
    return machine;
}

std::optional<Machine> FindByNameKey(Connection& db, std::int64_t companyId, const std::string& key) {
    static const std::string sql = std::string(MachineColumns) + "WHERE m.company_id = ?1 AND m.name_key = ?2";
    Statement query = db.Prepare(sql.c_str());
    query.Bind(1, companyId).Bind(2, key);
    if (!query.Step()) return std::nullopt;
    return ReadMachine(query);
}

}  // namespace

MachineName CheckMachineName(std::string_view raw) {
    // Comes first because counting code points below relies on well-formed UTF-8.
    if (!IsValidUtf8(raw)) return {"", "The machine name is not valid text."};
    std::string name = TrimText(raw);
    if (name.empty()) return {"", "Enter a machine name."};
    // Counts code points after trimming, not bytes: 100 letters of two bytes each pass with 200
    // bytes, 101 letters do not.
    if (CountCodePoints(name) > MaxMachineName) return {"", "The machine name is too long (100 characters at most)."};
    if (HasControlCharacters(name)) return {"", "The machine name may not hold line breaks or tabs."};
    if (HasBidiControls(name)) return {"", "The machine name may not hold marks that change the text's direction."};
    return {name, ""};
}

std::vector<Machine> ListMachines(Connection& db, std::int64_t companyId) {
    static const std::string sql = std::string(MachineColumns) + "WHERE m.company_id = ?1 ORDER BY m.name_key, m.id";
    Statement query = db.Prepare(sql.c_str());
    query.Bind(1, companyId);
    std::vector<Machine> machines;
    while (query.Step()) machines.push_back(ReadMachine(query));
    return machines;
}

std::optional<Machine> FindMachine(Connection& db, std::int64_t companyId, std::int64_t machineId) {
    static const std::string sql = std::string(MachineColumns) + "WHERE m.company_id = ?1 AND m.id = ?2";
    Statement query = db.Prepare(sql.c_str());
    query.Bind(1, companyId).Bind(2, machineId);
    if (!query.Step()) return std::nullopt;
    return ReadMachine(query);
}

std::optional<Machine> FindMachineByName(Connection& db, std::int64_t companyId, std::string_view name) {
    return FindByNameKey(db, companyId, FoldCase(TrimText(name)));
}

MachineOutcome FindOrAddMachine(Connection& db, std::int64_t companyId, const std::string& name, std::int64_t now) {
    std::string key = FoldCase(name);
    // The stored spelling wins: with "Pump A" saved, asking for "pump a" returns "Pump A" and
    // created is false.
    if (auto existing = FindByNameKey(db, companyId, key)) return {*existing, false};
    Statement insert =
        db.Prepare("INSERT INTO machines (company_id, name, name_key, created_utc) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, companyId).Bind(2, name).Bind(3, key).Bind(4, now).Run();
    Machine machine;
    machine.id = db.LastInsertId();
    machine.name = name;
    return {machine, true};
}

void RenameMachine(Connection& db, std::int64_t machineId, const std::string& name) {
    // Both columns change together; with a stale name_key, lookups would still answer to the old
    // name.
    Statement update = db.Prepare("UPDATE machines SET name = ?2, name_key = ?3 WHERE id = ?1");
    update.Bind(1, machineId).Bind(2, name).Bind(3, FoldCase(name)).Run();
}

void RemoveMachine(Connection& db, std::int64_t machineId) {
    Statement remove = db.Prepare("DELETE FROM machines WHERE id = ?1");
    remove.Bind(1, machineId).Run();
}

}  // namespace tarvex::server
