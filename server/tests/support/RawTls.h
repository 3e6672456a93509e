#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace tarvex::server {

// A TLS connection to a service on 127.0.0.1 that sends bytes exactly as
// given: for requests no well-behaved client would make, and for clients
// that stall on purpose. Trusts only the test authority.
class RawTls {
public:
    // handshake false: only the TCP connection, for clients that never
    // start TLS. receiveBufferBytes > 0 keeps the receive window that small,
    // so a service's writes wait for this client's reads. tls12Ciphers: TLS
    // 1.2 only, offering just these suites (OpenSSL's names).
    explicit RawTls(int port, bool handshake = true, int receiveBufferBytes = 0, const char* tls12Ciphers = nullptr);
    ~RawTls();
    RawTls(const RawTls&) = delete;
    RawTls& operator=(const RawTls&) = delete;

    bool Connected() const { return ok; }
    // False when the connection is gone.
    bool Send(std::string_view bytes);

    // One response: status 0 when none came whole within timeoutMs.
    struct Reply {
        int status = 0;
        std::string head;
        std::string body;
    };
    Reply Read(int timeoutMs = 5000);
    // Whether the service ended the connection within timeoutMs; anything it
    // sends before that is dropped.
    bool Closed(int timeoutMs = 5000);
    // The next count bytes as they come; fewer when the connection ends or
    // timeoutMs passes first.
    std::string Take(std::size_t count, int timeoutMs = 5000);
    // Says the end of this side's data (close_notify); the socket stays.
    void EndTls();
    // Ends this side's TCP stream without close_notify, as a client cut
    // short would; the socket stays, so what the service sends can still be
    // read and the close that follows sends no reset.
    void EndTcp();

private:
    // Appends what arrives within timeoutMs; false at the end of the stream.
    bool Fill(int timeoutMs, bool& timedOut);

    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool ok = false;
    std::string pending;
};

}  // namespace tarvex::server
