// What the front end makes of a request before its endpoint: the head
// parsed and checked, the body read into a form in the pieces the network
// gave, and the pace of its arrival. The first byte chooses the piece
// size; the rest is the request as sent.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "BodyPace.h"
#include "Form.h"
#include "http/HeadRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    using namespace tarvex::server;
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);

    http::request_parser<http::string_body> parser;
    parser.header_limit(MaxHeadBytes);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (used < request.size() && !parser.is_done()) {
        std::size_t n = parser.put(boost::asio::buffer(request.data() + used, request.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (ec) return 0;
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_header_done() || HeadProblem(parser.get()) != 0) return 0;

    const std::string& body = parser.get().body();
    auto type = parser.get()[http::field::content_type];
    FormReader reader(std::string_view(type.data(), type.size()), 64 * 1024, body.size());
    BodyPace::Clock::time_point start{};
    BodyPace pace(start, 1024, std::chrono::seconds(10));
    std::size_t fed = 0;
    for (int second = 1; reader.TypeAccepted() && fed < body.size(); ++second) {
        std::string_view next = std::string_view(body).substr(fed, piece);
        if (!reader.Feed(next)) return 0;
        fed += next.size();
        (void)pace.Holds(start + std::chrono::seconds(second), fed);
    }
    (void)reader.Finish();
    return 0;
}
