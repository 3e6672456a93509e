#include "platform/desktop/web/CurlUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace tarvex {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Part(CURLU* url, CURLUPart what, unsigned int flags = 0) {
    char* part = nullptr;
    if (curl_url_get(url, what, &part, flags) != CURLUE_OK || !part) return {};
    std::string text(part);
    curl_free(part);
    return text;
}

bool IsLoopbackV4(const std::string& host) {
    in_addr addr{};
    return inet_pton(AF_INET, host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

bool IsLoopbackV6(std::string_view host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    return inet_pton(AF_INET6, inner.c_str(), &addr) == 1 && IN6_IS_ADDR_LOOPBACK(&addr);
}

std::string Refusal(const Origin& origin) {
    if (origin.scheme == "https") return {};
    if (origin.scheme != "http") return "the scheme \"" + origin.scheme + "\" is not allowed, only https";
    if (IsLoopbackHost(origin.host)) return {};
    return "plain http is allowed only to this machine (127.0.0.0/8, ::1, localhost), use https";
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    std::string lower = Lower(std::string(host));
    return lower == "localhost" || IsLoopbackV4(lower) || IsLoopbackV6(lower);
}

CheckedUrl CheckUrl(const std::string& text) {
    CheckedUrl checked;
    CurlUrlPtr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        checked.refusal = "the URL is not valid";
        return checked;
    }
    checked.origin = {Lower(Part(url.get(), CURLUPART_SCHEME)), Lower(Part(url.get(), CURLUPART_HOST)),
                      Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    checked.refusal = Refusal(checked.origin);
    if (checked.refusal.empty()) checked.url = std::move(url);
    return checked;
}

}  // namespace tarvex
