/*
 * Runs the openssl command to make a self-signed authority and a server certificate signed by it,
 * and keeps the files in a folder that lasts until the process exits.
 */
#include "TestPki.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "TempDir.h"

namespace tarvex::server {

namespace {

void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("test certificate step failed: " + command);
    }
}

TestPki Make(const TempDir& dir) {
    // Filled by position: caCert, serverCert, serverKey.
    TestPki pki{dir.File("ca.pem"), dir.File("server.pem"), dir.File("server.key")};
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509 " + ec + " -keyout " + dir.File("ca.key") + " -out " + pki.caCert +
        " -days 2 -subj /CN=tarvex-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    Run("openssl req " + ec + " -keyout " + pki.serverKey + " -out " + dir.File("server.csr") + " -subj /CN=localhost");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // signing step reads it.
    std::ofstream(dir.File("server.ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                             "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    Run("openssl x509 -req -in " + dir.File("server.csr") + " -CA " + pki.caCert + " -CAkey " + dir.File("ca.key") +
        " -CAcreateserial -days 2 -out " + pki.serverCert + " -extfile " + dir.File("server.ext"));
    return pki;
}

}  // namespace

const TestPki& SharedPki() {
    static TempDir dir;
    // Initialized once even with concurrent callers; if Make throws, the next call tries again in
    // the same folder.
    static TestPki pki = Make(dir);
    return pki;
}

}  // namespace tarvex::server
