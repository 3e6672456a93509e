#pragma once

#include <cstdint>

#include "Keys.h"

namespace tarvex::server {

class Connection;

// A pairing link lets one browser fetch a key of its own for the company:
// the link's token is stored hashed, expires, and works once.
void AddPairingLink(Connection& db, std::int64_t companyId, const KeyHash& tokenHash, std::int64_t expiresUtc);

enum class PairingOutcome { Paired, Unknown, Used, Expired };

// Uses the link and stores the device's key (its hash) for the company of
// the link, all or nothing. Two browsers racing for one link: one pairs.
PairingOutcome UsePairingLink(Connection& db, const KeyHash& tokenHash, const KeyHash& deviceKeyHash, std::int64_t now);

}  // namespace tarvex::server
