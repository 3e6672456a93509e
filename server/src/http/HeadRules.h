#pragma once

#include <boost/beast/http.hpp>
#include <cstddef>

namespace tarvex::server {

// The request head and its number of fields at most.
constexpr std::size_t MaxHeadBytes = 16 * 1024;
constexpr std::size_t MaxHeaderFields = 100;

// Why a parsed request head cannot be served, from its framing alone; 0
// when it can.
template <class Fields>
int HeadProblem(const boost::beast::http::header<true, Fields>& head) {
    namespace http = boost::beast::http;
    std::size_t fields = 0;
    std::size_t lengths = 0;
    for (const auto& field : head) {
        ++fields;
        if (field.name() == http::field::content_length) ++lengths;
    }
    if (fields > MaxHeaderFields) return 431;
    // Any coding of the body, or framing told two ways, is refused: the
    // service never inflates what a client sends.
    if (head.find(http::field::content_encoding) != head.end()) return 400;
    if (lengths > 1) return 400;
    auto coding = head.find(http::field::transfer_encoding);
    if (coding != head.end() && (lengths > 0 || !boost::beast::iequals(coding->value(), "chunked"))) return 400;
    return 0;
}

}  // namespace tarvex::server
