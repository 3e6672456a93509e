#pragma once

#include <openssl/ssl.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

namespace tarvex::server {

// Whether this kernel takes TLS records over (its "tls" module is loaded),
// so that sealing and opening them costs no copy to and from user space.
bool KernelOffersTls();

// What a service's TLS connections share: the context with the service's
// certificate, and the way their records reach the socket (send and recv
// themselves, so a peer that went away gives an error, never a SIGPIPE).
class TlsContext {
public:
    // Reads ahead in pieces of readAheadBytes; buffers are given back while
    // a connection is idle (thousands may be open). With kernelTls, each
    // direction of a connection is handed to the kernel where it and the
    // suite allow (AES-GCM; receiving on TLS 1.2 only, with OpenSSL 3.0),
    // and stays in user space where not. That takes OpenSSL's own socket
    // BIO, the only one that can give the kernel its keys; its writes can
    // raise SIGPIPE, which the service ignores.
    explicit TlsContext(std::size_t readAheadBytes, bool kernelTls = false);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Native() const { return context; }

private:
    friend class TlsStream;
    BIO* NewSocketBio(int socket) const;

    SSL_CTX* context = nullptr;
    BIO_METHOD* sockets = nullptr;
    bool kernelTls = false;
};

// A server's TLS connection that reads and writes its socket itself. A
// memory BIO pair (the usual way with Asio) takes a read and a copy for each
// 17 KB record; here OpenSSL reads ahead from the socket, so an upload comes
// in a few large reads and one copy less. Calls on it run on the one
// thread of its socket's executor, one read and one write at a time.
class TlsStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using next_layer_type = boost::asio::ip::tcp::socket;

    TlsStream(boost::asio::ip::tcp::socket socket, const TlsContext& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Whether the kernel seals what is sent, and opens what arrives.
    bool KernelSends() const;
    bool KernelReceives() const;

    executor_type get_executor() { return socket.get_executor(); }
    next_layer_type& next_layer() { return socket; }

    // The server's side of the handshake; its byte count is always 0.
    template <class Token>
    auto async_handshake(Token&& token) {
        return Start([this] { return Handshake(); }, static_cast<Token&&>(token));
    }

    // Some bytes into the first non-empty buffer: what has arrived, at once.
    // The end of the peer's data is asio::error::eof after its close_notify,
    // asio::ssl::error::stream_truncated without one.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        auto buffer = FirstOf<boost::asio::mutable_buffer>(buffers);
        return Start([this, buffer] { return Read(buffer); }, static_cast<Token&&>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        auto buffer = FirstOf<boost::asio::const_buffer>(buffers);
        return Start([this, buffer] { return Write(buffer); }, static_cast<Token&&>(token));
    }

private:
    enum class Need { Nothing, Readable, Writable };
    struct Outcome {
        Need need = Need::Nothing;
        boost::system::error_code error;
        std::size_t bytes = 0;
    };

    template <class Buffer, class Buffers>
    static Buffer FirstOf(const Buffers& buffers) {
        for (auto at = boost::asio::buffer_sequence_begin(buffers); at != boost::asio::buffer_sequence_end(buffers);
             ++at) {
            Buffer buffer(*at);
            if (buffer.size() > 0) return buffer;
        }
        return Buffer();
    }

    // Runs step until it needs nothing more, waiting for the socket between
    // tries. An outcome known at once completes through a post, as Asio's
    // own operations do, so a caller's loop never recurses.
    template <class Step>
    struct Operation {
        enum class Phase { First, Waiting, Posted };
        Operation(TlsStream& stream, Step step) : stream(stream), step(std::move(step)) {}
        TlsStream& stream;
        Step step;
        Phase phase = Phase::First;
        Outcome known;

        template <class Self>
        void operator()(Self& self, boost::system::error_code waited = {}) {
            if (phase == Phase::Posted) return self.complete(known.error, known.bytes);
            if (waited) return self.complete(waited, 0);  // cancelled, or the socket closed
            // A closed socket's number may be another connection's by now.
            Outcome outcome =
                stream.socket.is_open() ? step() : Outcome{Need::Nothing, boost::asio::error::bad_descriptor, 0};
            if (outcome.need != Need::Nothing) {
                phase = Phase::Waiting;
                auto wait = outcome.need == Need::Readable ? boost::asio::ip::tcp::socket::wait_read
                                                           : boost::asio::ip::tcp::socket::wait_write;
                stream.socket.async_wait(wait, std::move(self));
                return;
            }
            if (phase == Phase::First) {
                phase = Phase::Posted;
                known = outcome;
                boost::asio::post(stream.socket.get_executor(), std::move(self));
                return;
            }
            self.complete(outcome.error, outcome.bytes);
        }
    };

    template <class Step, class Token>
    auto Start(Step step, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Operation<Step>(*this, std::move(step)), token, socket);
    }

    Outcome Handshake();
    Outcome Read(boost::asio::mutable_buffer buffer);
    Outcome Write(boost::asio::const_buffer buffer);
    Outcome Failed(int result, int savedErrno);

    boost::asio::ip::tcp::socket socket;
    SSL* ssl = nullptr;
};

}  // namespace tarvex::server
