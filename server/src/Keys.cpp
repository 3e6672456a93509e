#include "Keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tarvex::server {

std::string NewAppKey() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random source failed");
    static constexpr char Digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(64);
    for (unsigned char b : bytes) {
        key.push_back(Digits[b >> 4]);
        key.push_back(Digits[b & 0x0f]);
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return key;
}

KeyHash HashAppKey(std::string_view key) {
    KeyHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 || length != hash.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hash;
}

bool SameHash(const KeyHash& a, const KeyHash& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace tarvex::server
