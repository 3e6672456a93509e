/*
 * Runs OpenSSL over a non-blocking socket. Handshake, Read and Write each try their step at once
 * and turn the result into an Outcome: bytes, an error, or the readiness to wait for before the
 * same step runs again. Without kernel TLS, records pass through a small BIO built here on send
 * and recv, whose retry flags are what lets Failed tell a wait from a fault.
 */
#include "http/TlsStream.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvex::server {

namespace asio = boost::asio;

namespace {

// The descriptor itself is kept in the BIO's data pointer, so there is nothing to allocate or free
// for it.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int SendTo(BIO* bio, const char* bytes, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    ssize_t sent = ::send(SocketOf(bio), bytes, size, MSG_NOSIGNAL);
    if (sent >= 0) {
        *written = static_cast<std::size_t>(sent);
        return 1;
    }
    // OpenSSL reports a wanted write only when this flag is set; without it a full send buffer
    // would look like a broken connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return 0;
}

int ReceiveFrom(BIO* bio, char* bytes, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    ssize_t got = ::recv(SocketOf(bio), bytes, size, 0);
    if (got > 0) {
        *read = static_cast<std::size_t>(got);
        return 1;
    }
    if (got == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // OpenSSL tells a cut connection by it
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_read(bio);
    }
    return 0;
}

// OpenSSL flushes during the handshake and takes 0 as a failure, so the flush must answer 1. The
// default 0 also answers the kernel TLS queries, so KernelSends and KernelReceives are false on
// this BIO.
long Control(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;  // nothing is held back
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
        default:
            return 0;
    }
}

}  // namespace

bool KernelOffersTls() {
    // Where the list does not exist the stream fails at once, the loop body never runs and the
    // answer is false.
    std::ifstream list("/proc/sys/net/ipv4/tcp_available_ulp");
    for (std::string name; list >> name;)
        if (name == "tls") return true;
    return false;
}

TlsContext::TlsContext(std::size_t readAheadBytes, bool kernelTls) : kernelTls(kernelTls) {
    context = SSL_CTX_new(TLS_server_method());
    sockets = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvex socket");
    if (!context || !sockets || BIO_meth_set_write_ex(sockets, SendTo) != 1 ||
        BIO_meth_set_read_ex(sockets, ReceiveFrom) != 1 || BIO_meth_set_ctrl(sockets, Control) != 1) {
        // The destructor does not run when a constructor throws, so both are freed here; either
        // may be null, which both calls accept.
        BIO_meth_free(sockets);
        SSL_CTX_free(context);
        throw std::runtime_error("cannot set up TLS");
    }
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // Without read-ahead OpenSSL fetches each record's 5-byte header and then its body in separate
    // reads.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, readAheadBytes);
    if (kernelTls) SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
}

// Streams must be gone by now: their BIOs still point to the method table freed here.
TlsContext::~TlsContext() {
    SSL_CTX_free(context);
    BIO_meth_free(sockets);
}

// The BIO never closes the descriptor, which stays with the Asio socket. Null means it could not
// be made.
BIO* TlsContext::NewSocketBio(int socket) const {
    if (kernelTls) return BIO_new_socket(socket, BIO_NOCLOSE);
    BIO* bio = BIO_new(sockets);
    if (!bio) return nullptr;
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    // A BIO not marked as initialised refuses reads and writes.
    BIO_set_init(bio, 1);
    return bio;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, const TlsContext& context) : socket(std::move(socket)) {
    // OpenSSL reads and writes the socket itself, so a call that would block
    // must return at once instead.
    this->socket.non_blocking(true);
    ssl = SSL_new(context.Native());
    BIO* bio = ssl ? context.NewSocketBio(static_cast<int>(this->socket.native_handle())) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        throw std::runtime_error("cannot start TLS on a connection");
    }
    // The SSL takes over the BIO; one given for both directions counts as a single reference, so
    // it is not freed separately.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    // A write completes as soon as some of it is sent, as a socket's does.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

// This frees the BIO as well; the socket member closes the descriptor afterwards.
TlsStream::~TlsStream() { SSL_free(ssl); }

bool TlsStream::KernelSends() const { return BIO_get_ktls_send(SSL_get_wbio(ssl)); }

bool TlsStream::KernelReceives() const { return BIO_get_ktls_recv(SSL_get_rbio(ssl)); }

TlsStream::Outcome TlsStream::Handshake() {
    // SSL_get_error also looks at this thread's error queue, so an entry left by another
    // connection would be taken for this one's failure. errno is zeroed so that Failed can tell a
    // system error from a bare end of data.
    ERR_clear_error();
    errno = 0;
    int result = SSL_do_handshake(ssl);
    return result == 1 ? Outcome{} : Failed(result, errno);
}

TlsStream::Outcome TlsStream::Read(asio::mutable_buffer buffer) {
    auto* into = static_cast<char*>(buffer.data());
    std::size_t total = 0;
    // Each call gives at most one record; the records already read ahead
    // are taken too, but the socket is not tried again once some arrived.
    while (total < buffer.size()) {
        ERR_clear_error();
        errno = 0;
        std::size_t bytes = 0;
        int result = SSL_read_ex(ssl, into + total, buffer.size() - total, &bytes);
        if (result != 1) {
            Outcome failed = Failed(result, errno);
            // What came before a failure goes first; the next read meets it again.
            if (total == 0) return failed;
            break;
        }
        total += bytes;
        // A record read ahead only in part counts as pending too. The next SSL_read_ex may then
        // want more from the socket, and the break above returns the bytes already in hand.
        if (!SSL_has_pending(ssl)) break;
    }
    return Outcome{Need::Nothing, {}, total};
}

TlsStream::Outcome TlsStream::Write(asio::const_buffer buffer) {
    if (buffer.size() == 0) return Outcome{};
    ERR_clear_error();
    errno = 0;
    std::size_t bytes = 0;
    int result = SSL_write_ex(ssl, buffer.data(), buffer.size(), &bytes);
    return result == 1 ? Outcome{Need::Nothing, {}, bytes} : Failed(result, errno);
}

// Must follow the failed call directly, on the same thread, while its error queue is intact. For
// example, recv giving EAGAIN sets the read retry flag, SSL_get_error says WANT_READ, and the
// caller waits until the socket is readable. A write may likewise need a read first.
TlsStream::Outcome TlsStream::Failed(int result, int savedErrno) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return Outcome{Need::Readable, {}, 0};
        case SSL_ERROR_WANT_WRITE:
            return Outcome{Need::Writable, {}, 0};
        case SSL_ERROR_ZERO_RETURN:
            return Outcome{Need::Nothing, asio::error::eof, 0};
        case SSL_ERROR_SYSCALL:
            if (savedErrno != 0) return Outcome{Need::Nothing, {savedErrno, boost::system::system_category()}, 0};
            return Outcome{Need::Nothing, asio::ssl::error::stream_truncated, 0};
        default: {
            // OpenSSL 3 reports an end without close_notify here, while older releases give
            // SSL_ERROR_SYSCALL with errno 0; both become stream_truncated.
            unsigned long error = ERR_get_error();
            if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                return Outcome{Need::Nothing, asio::ssl::error::stream_truncated, 0};
            }
            return Outcome{Need::Nothing, {static_cast<int>(error), asio::error::get_ssl_category()}, 0};
        }
    }
}

}  // namespace tarvex::server
