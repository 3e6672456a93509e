/*
 * Stores pairing links by token hash and trades an unused, unexpired one for a device key of the
 * same company. UsePairingLink first reads the link to tell the refusals apart, then claims it,
 * then adds the key. It opens no transaction itself, so the caller's must cover all three steps,
 * or a failed insert would leave the link spent without a key.
 */
#include "store/Pairing.h"

#include <string_view>

#include "db/Database.h"

namespace tarvex::server {
namespace {

// A view into the hash, not a copy: the hash must outlive it.
std::string_view Blob(const KeyHash& hash) { return {reinterpret_cast<const char*>(hash.data()), hash.size()}; }

}  // namespace

void AddPairingLink(Connection& db, std::int64_t companyId, const KeyHash& tokenHash, std::int64_t expiresUtc) {
    Statement insert =
        db.Prepare("INSERT INTO pairing_links (token_hash, company_id, expires_utc) VALUES (?1, ?2, ?3)");
    insert.BindBlob(1, Blob(tokenHash));
    insert.Bind(2, companyId).Bind(3, expiresUtc).Run();
}

PairingOutcome UsePairingLink(Connection& db, const KeyHash& tokenHash, const KeyHash& deviceKeyHash,
                              std::int64_t now) {
    Statement find = db.Prepare("SELECT company_id, expires_utc, used_utc FROM pairing_links WHERE token_hash = ?1");
    find.BindBlob(1, Blob(tokenHash));
    if (!find.Step()) return PairingOutcome::Unknown;
    const std::int64_t company = find.Int(0);
    if (!find.IsNull(2)) return PairingOutcome::Used;
    // The expiry second itself is too late: a link expiring at 1000 works at 999, not at 1000.
    if (now >= find.Int(1)) return PairingOutcome::Expired;
    // Only the first of two at once finds the link unused.
    Statement use = db.Prepare("UPDATE pairing_links SET used_utc = ?2 WHERE token_hash = ?1 AND used_utc IS NULL");
    use.BindBlob(1, Blob(tokenHash));
    use.Bind(2, now).Run();
    if (db.Changes() != 1) return PairingOutcome::Used;
    Statement key = db.Prepare("INSERT INTO device_keys (key_hash, company_id, created_utc) VALUES (?1, ?2, ?3)");
    key.BindBlob(1, Blob(deviceKeyHash));
    key.Bind(2, company).Bind(3, now).Run();
    return PairingOutcome::Paired;
}

}  // namespace tarvex::server
