#pragma once

#include <string>

namespace tarvex::server {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made once per test process with the openssl command.
struct TestPki {
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
};
const TestPki& SharedPki();

}  // namespace tarvex::server
