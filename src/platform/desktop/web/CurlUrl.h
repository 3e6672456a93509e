#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

// Scheme, host and port: what decides whether two URLs reach the same party.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// A URL as curl's own parser reads it. The adapter hands this very handle to
// curl, so the checks made here judge exactly the URL that is fetched.
struct CheckedUrl {
    CurlUrlPtr url;  // set only when the URL may be fetched
    Origin origin;
    std::optional<std::string> refusal;  // why it may not be fetched
};

// Only https, and plain http to this machine: anything else would let a
// request or its app key travel unprotected or to a scheme we never meant.
CheckedUrl CheckUrl(const std::string& text);

}  // namespace tarvex
