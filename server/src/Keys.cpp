/*
 * Makes random hex text and SHA-256 digests with OpenSSL and compares digests. A failed OpenSSL
 * call becomes an exception, so no caller goes on with unfilled bytes or a partial hash.
 */
#include "Keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tarvex::server {

std::string NewAppKey() { return RandomHex(32); }

std::string RandomHex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("the random source failed");
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (unsigned char b : bytes) {
        // The high half comes first: the byte 0x3a becomes "3a".
        text.push_back(Digits[b >> 4]);
        text.push_back(Digits[b & 0x0f]);
    }
    // A plain memset just before the vector is freed could be optimised away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

KeyHash HashAppKey(std::string_view key) { return Sha256(key); }

KeyHash Sha256(std::string_view bytes) {
    KeyHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != hash.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hash;
}

bool SameHash(const KeyHash& a, const KeyHash& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace tarvex::server
