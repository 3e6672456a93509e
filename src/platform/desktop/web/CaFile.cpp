/*
 * Test-reads a CA file by parsing one PEM certificate from it, keeping only the verdict: a message
 * on failure, nullopt on success.
 */
#include "platform/desktop/web/CaFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace tarvex {

std::optional<std::string> CaFileProblem(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return "Cannot read the CA file " + path + ".";
    // Reading stops after the first certificate, so later ones in a bundle go unchecked here.
    X509* first = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    // What the failed parse left behind belongs to no later call.
    ERR_clear_error();
    if (!first) return "The CA file " + path + " holds no certificate (PEM, \"-----BEGIN CERTIFICATE-----\").";
    X509_free(first);
    return std::nullopt;
}

}  // namespace tarvex
