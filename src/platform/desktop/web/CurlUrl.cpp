/*
 * Parses a URL with curl, reduces it to a comparable origin and decides from scheme and host
 * whether it may be fetched. The parsed handle leaves here only on acceptance.
 */
#include "platform/desktop/web/CurlUrl.h"

#include <algorithm>
#include <cctype>

#include "platform/LoopbackHost.h"

namespace tarvex {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A missing part and a failed lookup both come back as an empty string.
std::string Part(CURLU* url, CURLUPart what, unsigned int flags = 0) {
    char* part = nullptr;
    if (curl_url_get(url, what, &part, flags) != CURLUE_OK || !part) return {};
    std::string text(part);
    curl_free(part);
    return text;
}

std::optional<std::string> Refusal(const Origin& origin) {
    if (origin.scheme == "https") return std::nullopt;
    if (origin.scheme != "http") return "the scheme \"" + origin.scheme + "\" is not allowed, only https";
    if (IsLoopbackHost(origin.host)) return std::nullopt;
    return "plain http is allowed only to this machine (127.0.0.0/8, ::1, localhost), use https";
}

}  // namespace

CheckedUrl CheckUrl(const std::string& text) {
    CheckedUrl checked;
    CurlUrlPtr url(curl_url());
    // With no flags set, curl guesses no scheme, so "example.com/x" fails here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        checked.refusal = "the URL is not valid";
        return checked;
    }
    checked.origin = {Lower(Part(url.get(), CURLUPART_SCHEME)), Lower(Part(url.get(), CURLUPART_HOST)),
                      Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    checked.refusal = Refusal(checked.origin);
    // On refusal the handle is freed on return, while the origin stays readable.
    if (!checked.refusal) checked.url = std::move(url);
    return checked;
}

}  // namespace tarvex
