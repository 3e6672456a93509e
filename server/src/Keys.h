#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::server {

using KeyHash = std::array<unsigned char, 32>;

// A new app key: 32 bytes from OpenSSL's random source as 64 lowercase hex
// digits. Throws when the random source fails.
std::string NewAppKey();

// That many bytes from OpenSSL's random source as lowercase hex digits.
std::string RandomHex(std::size_t bytes);

// SHA-256 of the key text: the only form in which a key is stored.
KeyHash HashAppKey(std::string_view key);

KeyHash Sha256(std::string_view bytes);

// Compares two hashes in time that does not depend on where they differ.
bool SameHash(const KeyHash& a, const KeyHash& b);

}  // namespace tarvex::server
