#include "RawTls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "TestPki.h"

namespace tarvex::server {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever". Under one millisecond
// left counts as 0.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RawTls::RawTls(int port, bool handshake, int receiveBufferBytes, const char* tls12Ciphers) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, since TCP settles the window scaling while connecting.
    if (fd >= 0 && receiveBufferBytes > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // ssl stays null here, which tells the other methods to use the plain socket.
    if (!handshake) {
        ok = true;
        return;
    }
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, SharedPki().caCert.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (tls12Ciphers) {
        // The cipher list governs TLS 1.2 and older only; without this cap a TLS 1.3 handshake
        // would ignore it.
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, tls12Ciphers);
    }
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "127.0.0.1");
    ok = SSL_connect(ssl) == 1;
}

RawTls::~RawTls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    if (fd >= 0) close(fd);
}

bool RawTls::Send(std::string_view bytes) {
    if (!ok) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE. A
    // partial send counts as failure.
    if (!ssl) return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    while (!bytes.empty()) {
        int sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// True does not mean that data came: on a timeout timedOut is set as well, so callers check both.
bool RawTls::Fill(int timeoutMs, bool& timedOut) {
    timedOut = false;
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll could time out
    // while they wait.
    if (!ssl || SSL_pending(ssl) == 0) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, timeoutMs) != 1) {
            timedOut = true;
            return true;
        }
    }
    char chunk[16384];
    int got = ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(recv(fd, chunk, sizeof chunk, 0));
    if (got <= 0) {
        // Handshake records that carry no data, read without blocking.
        if (ssl && SSL_get_error(ssl, got) == SSL_ERROR_WANT_READ) return true;
        return false;
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    return true;
}

RawTls::Reply RawTls::Read(int timeoutMs) {
    Reply reply;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    std::size_t headEnd = std::string::npos;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!ok || !Fill(RemainingMs(deadline), timedOut) || timedOut) return reply;
    }
    std::string head = pending.substr(0, headEnd + 4);
    std::size_t length = 0;
    std::size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    // With headEnd 40 and a Content-Length of 5, the whole response is 40 + 4 + 5 = 49 bytes.
    // Without that header the length is 0 and the body stays empty.
    while (pending.size() < headEnd + 4 + length) {
        if (!Fill(RemainingMs(deadline), timedOut) || timedOut) return reply;
    }
    // In "HTTP/1.1 200 OK" the status code starts at index 9.
    reply.status = std::stoi(head.substr(9, 3));
    reply.head = head;
    reply.body = pending.substr(headEnd + 4, length);
    pending.erase(0, headEnd + 4 + length);
    return reply;
}

bool RawTls::Closed(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    while (ok && Fill(RemainingMs(deadline), timedOut)) {
        if (timedOut) return false;
        pending.clear();
    }
    return true;
}

std::string RawTls::Take(std::size_t count, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    while (ok && pending.size() < count && Fill(RemainingMs(deadline), timedOut) && !timedOut) {
    }
    std::string taken = pending.substr(0, count);
    // Erases what was really taken: if 10 bytes were asked for and 7 came, 7 go.
    pending.erase(0, taken.size());
    return taken;
}

void RawTls::EndTls() {
    if (ssl) SSL_shutdown(ssl);
}

void RawTls::EndTcp() {
    if (fd >= 0) shutdown(fd, SHUT_WR);
}

}  // namespace tarvex::server
