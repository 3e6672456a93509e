// The service's TLS connections over a real socket: bytes arrive whole and
// in order whatever the pieces they are read and written in, also when the
// socket's buffers are full, and the end of the peer's data is told apart
// from a connection cut short.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "RawTls.h"
#include "TestPki.h"
#include "http/TlsStream.h"

namespace tarvex::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto Await = asio::as_tuple(asio::use_awaitable);

// One connection served on the test's own loop while a client runs on a
// thread of its own.
class OneConnection {
public:
    using Serve = std::function<asio::awaitable<void>(TlsStream&)>;

    // kernelTls: the path that offers the records to the kernel, which
    // writes as OpenSSL's socket BIO does and so may raise SIGPIPE, ignored
    // here as the service ignores it.
    explicit OneConnection(bool kernelTls = false) : tls(128 * 1024, kernelTls) {
        if (kernelTls) std::signal(SIGPIPE, SIG_IGN);
        SSL_CTX_use_certificate_chain_file(tls.Native(), SharedPki().serverCert.c_str());
        SSL_CTX_use_PrivateKey_file(tls.Native(), SharedPki().serverKey.c_str(), SSL_FILETYPE_PEM);
    }

    // sendBufferBytes > 0 keeps the service's send buffer that small.
    void Run(Serve serve, const std::function<void(int port)>& client, int sendBufferBytes = 0) {
        auto accept = [&]() -> asio::awaitable<void> {
            auto [ec, socket] = co_await acceptor.async_accept(Await);
            if (ec) co_return;
            if (sendBufferBytes > 0) socket.set_option(asio::socket_base::send_buffer_size(sendBufferBytes));
            TlsStream stream(std::move(socket), tls);
            auto [handshake, none] = co_await stream.async_handshake(Await);
            handshook = !handshake;
            kernelSends = stream.KernelSends();
            if (handshook) co_await serve(stream);
        };
        asio::co_spawn(context, accept(), asio::detached);
        std::thread peer(client, static_cast<int>(acceptor.local_endpoint().port()));
        context.run_for(std::chrono::seconds(30));
        peer.join();
    }

    bool handshook = false;
    bool kernelSends = false;

private:
    asio::io_context context;
    TlsContext tls;
    tcp::acceptor acceptor{context, {asio::ip::make_address("127.0.0.1"), 0}};
};

std::string NoiseOf(std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

struct Pieces {
    std::size_t readBytes;  // the most each read of the service asks for
    std::size_t total;
    bool kernelTls = false;  // offered to the kernel, which may refuse
};

class TlsStreamEchoTest : public testing::TestWithParam<Pieces> {};

TEST_P(TlsStreamEchoTest, BytesComeBackWholeThroughFullBuffers) {
    const Pieces pieces = GetParam();
    const std::string sent = NoiseOf(pieces.total);
    OneConnection connection(pieces.kernelTls);
    std::string echoed;
    auto serve = [&](TlsStream& stream) -> asio::awaitable<void> {
        std::string received;
        std::string piece(pieces.readBytes, '\0');
        while (received.size() < pieces.total) {
            auto [ec, bytes] = co_await stream.async_read_some(asio::buffer(piece), Await);
            if (ec) co_return;
            received.append(piece, 0, bytes);
        }
        co_await asio::async_write(stream, asio::buffer(received), Await);
    };
    auto client = [&](int port) {
        RawTls raw(port, true, 16 * 1024);  // the service's answer waits for these reads
        if (raw.Send(sent)) echoed = raw.Take(pieces.total, 20000);
    };
    connection.Run(serve, client, 16 * 1024);
    ASSERT_TRUE(connection.handshook);
    EXPECT_EQ(echoed.size(), sent.size());
    EXPECT_TRUE(echoed == sent) << "the bytes came back out of order or changed";
    // The test's client offers AES-GCM first; where the kernel lacks tls,
    // the records stay in user space and the bytes come back all the same.
    EXPECT_EQ(connection.kernelSends, pieces.kernelTls && KernelOffersTls());
}

INSTANTIATE_TEST_SUITE_P(Reads, TlsStreamEchoTest,
                         testing::Values(Pieces{1, 50 * 1000}, Pieces{1000, 1'500'000}, Pieces{64 * 1024, 3'000'000},
                                         Pieces{1000, 1'500'000, true}, Pieces{64 * 1024, 3'000'000, true}),
                         [](const auto& info) {
                             return "Of" + std::to_string(info.param.readBytes) +
                                    (info.param.kernelTls ? "OfferedToTheKernel" : "");
                         });

struct Ending {
    const char* name;
    bool closeNotify;
    boost::system::error_code expected;
    bool kernelTls = false;
};

class TlsStreamEndTest : public testing::TestWithParam<Ending> {};

TEST_P(TlsStreamEndTest, TheLastBytesArriveBeforeTheEndIsTold) {
    const Ending ending = GetParam();
    OneConnection connection(ending.kernelTls);
    std::string received;
    boost::system::error_code end;
    auto serve = [&](TlsStream& stream) -> asio::awaitable<void> {
        char piece[4096];
        for (;;) {
            auto [ec, bytes] = co_await stream.async_read_some(asio::buffer(piece), Await);
            received.append(piece, bytes);
            if (ec) {
                end = ec;
                co_return;
            }
        }
    };
    auto client = [&](int port) {
        RawTls raw(port);
        raw.Send("last words");
        if (ending.closeNotify) {
            raw.EndTls();
        } else {
            raw.EndTcp();
        }
        // Closing with the session tickets still unread would send a reset,
        // which may reach the service before it reads the end.
        raw.Closed();
    };
    connection.Run(serve, client);
    EXPECT_EQ(received, "last words");
    EXPECT_EQ(end, ending.expected) << end.message();
}

INSTANTIATE_TEST_SUITE_P(Endings, TlsStreamEndTest,
                         testing::Values(Ending{"CloseNotify", true, boost::asio::error::eof},
                                         Ending{"CutShort", false, boost::asio::ssl::error::stream_truncated},
                                         Ending{"CloseNotifyOfferedToTheKernel", true, boost::asio::error::eof, true},
                                         Ending{"CutShortOfferedToTheKernel", false,
                                                boost::asio::ssl::error::stream_truncated, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::server
