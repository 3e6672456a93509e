#include "platform/desktop/web/CurlWeb.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/desktop/web/CurlUrl.h"

namespace tarvex {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int MaxRedirects = 10;
constexpr const char* WebProtocols = "http,https";
// Plain http to this machine is acceptable only because it never leaves the
// machine; a proxy taken from the environment would carry it away.
constexpr const char* NeverProxied = "localhost,127.0.0.0/8,::1";

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using MimePtr = std::unique_ptr<curl_mime, MimeFree>;

// Keeps the first failure of a run of curl calls.
struct FirstFailure {
    CURLcode code = CURLE_OK;
    void operator+=(CURLcode next) {
        if (code == CURLE_OK) code = next;
    }
    std::optional<std::string> Text() const {
        if (code == CURLE_OK) return std::nullopt;
        return curl_easy_strerror(code);
    }
};

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// As browsers do: these turn a POST into a GET; 307 and 308 exist to keep it.
bool BecomesGet(long status) { return status == 301 || status == 302 || status == 303; }

// A line break in a header would let its value write headers of its own.
std::optional<std::string> HeaderRefusal(const WebRequest& request) {
    constexpr std::string_view BadInName(":\r\n\t \0", 6);
    constexpr std::string_view BadInValue("\r\n\0", 3);
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find_first_of(BadInName) != std::string::npos ||
            value.find_first_of(BadInValue) != std::string::npos)
            return "a header name or value holds a forbidden character (line break, NUL, or ':' in a name)";
    }
    return std::nullopt;
}

SlistPtr HeaderList(const WebRequest& request) {
    SlistPtr list;
    for (const auto& [name, value] : request.headers) {
        // "Name:" would tell curl to drop the header; "Name;" sends it empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (!longer) throw std::bad_alloc();
        (void)list.release();
        list.reset(longer);
    }
    return list;
}

}  // namespace

struct CurlWeb::Exchange {
    explicit Exchange(WebRequest r) : request(std::move(r)), posting(request.method == HttpMethod::Post) {}
    ~Exchange() { Release(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // What the transfer's owner sees.
    bool done = false;
    bool abandoned = false;
    double progress = 0.0;
    std::int64_t status = 0;
    std::string error;
    std::string body;

    // The request and where it stands among its redirects.
    WebRequest request;
    Origin origin;  // where the request was addressed; its own headers go nowhere else
    bool posting;
    bool hasBody = false;
    int redirects = 0;
    std::optional<SteadyClock::time_point> deadline;
    std::string postFields;
    std::string statusLine;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // curl's side. Members go in reverse order, so the easy handle is freed
    // before the list, form and URL it still points at.
    CURLM* multi = nullptr;  // set while the easy handle is in it
    SlistPtr headers;
    MimePtr mime;
    CurlUrlPtr url;
    EasyPtr easy;

    std::optional<std::string> Prepare(const CurlWebOptions& options, CheckedUrl target);
    std::optional<std::string> RedirectTarget() const;
    std::optional<std::string> Redirect(const std::string& location);
    void Complete(CURLcode result);
    void Fail(std::string text);
    void Abandon();
    void Release();

private:
    std::optional<std::string> SetCommonOptions(const CurlWebOptions& options);
    std::optional<std::string> SetBody();
    std::optional<std::string> SetForm();
    std::optional<std::string> SetMultipart();
    std::optional<std::string> Aim(CheckedUrl target);
    std::optional<std::string> SetTimeLeft();
    std::string Escape(const std::string& text) const;
    long ResponseCode() const;

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow);
};

std::optional<std::string> CurlWeb::Exchange::Prepare(const CurlWebOptions& options, CheckedUrl target) {
    easy.reset(curl_easy_init());
    if (!easy) return curl_easy_strerror(CURLE_FAILED_INIT);
    origin = target.origin;
    if (request.timeoutSeconds > 0) deadline = SteadyClock::now() + std::chrono::seconds(request.timeoutSeconds);
    std::optional<std::string> failure = SetCommonOptions(options);
    if (!failure) failure = SetBody();
    if (!failure) failure = Aim(std::move(target));
    if (!failure) failure = SetTimeLeft();
    return failure;
}

std::optional<std::string> CurlWeb::Exchange::SetCommonOptions(const CurlWebOptions& options) {
    CURL* e = easy.get();
    FirstFailure f;
    f += curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void*>(this));
    f += curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    f += curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    f += curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    f += curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(this));
    f += curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    f += curl_easy_setopt(e, CURLOPT_HEADERDATA, static_cast<void*>(this));
    f += curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    f += curl_easy_setopt(e, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    f += curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    f += curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, WebProtocols);
    f += curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, WebProtocols);
    f += curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    f += curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    f += curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    f += curl_easy_setopt(e, CURLOPT_NOPROXY, NeverProxied);
    if (!options.extraCaFile.empty()) {
        // A CA file replaces curl's default bundle, so the system's folder
        // is named beside it to keep the public authorities trusted.
        f += curl_easy_setopt(e, CURLOPT_CAINFO, options.extraCaFile.c_str());
        f += curl_easy_setopt(e, CURLOPT_CAPATH, options.systemCaPath.c_str());
    }
    return f.Text();
}

std::optional<std::string> CurlWeb::Exchange::SetBody() {
    if (!posting) {
        FirstFailure f;
        f += curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
        return f.Text();
    }
    return request.IsMultipart() ? SetMultipart() : SetForm();
}

std::optional<std::string> CurlWeb::Exchange::SetForm() {
    for (const auto& field : request.form) {
        if (!postFields.empty()) postFields += '&';
        postFields += Escape(field.name) + '=' + Escape(field.value);
    }
    hasBody = !postFields.empty();
    FirstFailure f;
    f += curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postFields.size()));
    f += curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, postFields.c_str());
    return f.Text();
}

std::optional<std::string> CurlWeb::Exchange::SetMultipart() {
    mime.reset(curl_mime_init(easy.get()));
    if (!mime) return curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    FirstFailure f;
    for (const auto& field : request.form) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (!part) return curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        f += curl_mime_name(part, field.name.c_str());
        f += curl_mime_data(part, field.value.data(), field.value.size());
        if (!field.IsFile()) continue;
        f += curl_mime_filename(part, field.fileName.c_str());
        if (!field.contentType.empty()) f += curl_mime_type(part, field.contentType.c_str());
    }
    f += curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, mime.get());
    hasBody = true;
    return f.Text();
}

std::string CurlWeb::Exchange::Escape(const std::string& text) const {
    char* escaped = curl_easy_escape(easy.get(), text.data(), static_cast<int>(text.size()));
    if (!escaped) throw std::bad_alloc();
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// Points the handle at the next URL, with the request's own headers only
// when that URL has the origin the request was addressed to.
std::optional<std::string> CurlWeb::Exchange::Aim(CheckedUrl target) {
    SlistPtr list = target.origin == origin ? HeaderList(request) : nullptr;
    FirstFailure f;
    f += curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
    f += curl_easy_setopt(easy.get(), CURLOPT_CURLU, target.url.get());
    headers = std::move(list);
    url = std::move(target.url);
    return f.Text();
}

// The timeout covers the request with all its redirects, not each hop.
std::optional<std::string> CurlWeb::Exchange::SetTimeLeft() {
    if (!deadline) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    if (left <= 0) return curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    FirstFailure f;
    f += curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    return f.Text();
}

long CurlWeb::Exchange::ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::optional<std::string> CurlWeb::Exchange::RedirectTarget() const {
    if (!IsRedirect(ResponseCode())) return std::nullopt;
    char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!location || !*location) return std::nullopt;
    return location;
}

std::optional<std::string> CurlWeb::Exchange::Redirect(const std::string& location) {
    if (++redirects > MaxRedirects) return curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS);
    CheckedUrl target = CheckUrl(location);
    if (target.refusal) return "Refused redirect: " + *target.refusal;
    if (posting && BecomesGet(ResponseCode())) {
        posting = false;
        hasBody = false;
        FirstFailure f;
        f += curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
        if (auto failure = f.Text()) return failure;
    }
    body.clear();
    statusLine.clear();
    errorBuffer[0] = '\0';
    std::optional<std::string> failure = Aim(std::move(target));
    return failure ? failure : SetTimeLeft();
}

void CurlWeb::Exchange::Complete(CURLcode result) {
    const long code = ResponseCode();
    if (result == CURLE_OK && code > 0) {
        status = code;
        progress = 1.0;
        // No transport failure to describe: the status line is the
        // transport's own account of an HTTP error.
        if (status >= 400) error = statusLine;
    } else {
        // A response cut short is no response: the caller must not mistake
        // half a body for an answer.
        status = 0;
        body.clear();
        error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result == CURLE_OK ? CURLE_GOT_NOTHING : result);
    }
    done = true;
    Release();
}

void CurlWeb::Exchange::Fail(std::string text) {
    status = 0;
    body.clear();
    error = std::move(text);
    done = true;
    Release();
}

void CurlWeb::Exchange::Abandon() {
    if (done) return;
    abandoned = true;
    Release();
}

void CurlWeb::Exchange::Release() {
    if (multi && easy) curl_multi_remove_handle(multi, easy.get());
    multi = nullptr;
    easy.reset();
    url.reset();
    mime.reset();
    headers.reset();
}

size_t CurlWeb::Exchange::OnBody(char* data, size_t size, size_t count, void* self) {
    try {
        static_cast<Exchange*>(self)->body.append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // curl ends the transfer with a write error
    }
}

size_t CurlWeb::Exchange::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    std::string_view line(data, size * count);
    if (!line.starts_with("HTTP/")) return size * count;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    try {
        exchange->statusLine.assign(line);
    } catch (...) {
        return 0;
    }
    // An answer has begun, so a request without a body has certainly gone out.
    if (!exchange->hasBody) exchange->progress = 1.0;
    return size * count;
}

int CurlWeb::Exchange::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow) {
    auto* exchange = static_cast<Exchange*>(self);
    double now = exchange->progress;
    if (exchange->hasBody && upTotal > 0) {
        now = static_cast<double>(upNow) / static_cast<double>(upTotal);
    } else if (!exchange->hasBody) {
        long sent = 0;
        curl_easy_getinfo(exchange->easy.get(), CURLINFO_REQUEST_SIZE, &sent);
        if (sent > 0) now = 1.0;
    }
    // Never backwards, also when a redirect sends the body again.
    exchange->progress = std::clamp(std::max(exchange->progress, now), 0.0, 1.0);
    return 0;
}

namespace {

class CurlTransfer final : public WebTransfer {
public:
    explicit CurlTransfer(std::shared_ptr<CurlWeb::Exchange> e) : exchange(std::move(e)) {}
    ~CurlTransfer() override { exchange->Abandon(); }
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    bool Done() const override { return exchange->done; }
    double UploadProgress() const override { return exchange->progress; }
    std::int64_t Status() const override { return exchange->status; }
    std::string Error() const override { return Copy(exchange->error); }
    std::string Body() const override { return exchange->done ? Copy(exchange->body) : std::string(); }

private:
    static std::string Copy(const std::string& text) noexcept {
        try {
            return text;
        } catch (...) {
            return {};
        }
    }
    std::shared_ptr<CurlWeb::Exchange> exchange;
};

}  // namespace

CurlWeb::CurlWeb(CurlWebOptions o) : options(std::move(o)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
}

CurlWeb::~CurlWeb() {
    for (auto& exchange : active)
        if (!exchange->done && !exchange->abandoned) exchange->Fail("Abandoned: the web transport shut down");
    active.clear();
    if (multi) curl_multi_cleanup(multi);
    curl_global_cleanup();
}

std::unique_ptr<WebTransfer> CurlWeb::Send(WebRequest request) {
    return std::make_unique<CurlTransfer>(Start(std::move(request)));
}

void CurlWeb::SendDetached(WebRequest request) { (void)Start(std::move(request)); }

std::shared_ptr<CurlWeb::Exchange> CurlWeb::Start(WebRequest request) {
    auto exchange = std::make_shared<Exchange>(std::move(request));
    CheckedUrl target = CheckUrl(exchange->request.url);
    std::optional<std::string> refusal = HeaderRefusal(exchange->request);
    if (!refusal) refusal = target.refusal;
    if (refusal) {
        exchange->Fail("Refused request: " + *refusal);
        return exchange;
    }
    std::optional<std::string> failure = exchange->Prepare(options, std::move(target));
    if (!failure) failure = Launch(*exchange);
    if (failure) {
        exchange->Fail(std::move(*failure));
        return exchange;
    }
    active.push_back(exchange);
    return exchange;
}

std::optional<std::string> CurlWeb::Launch(Exchange& exchange) {
    if (!multi) return curl_easy_strerror(CURLE_FAILED_INIT);
    const CURLMcode code = curl_multi_add_handle(multi, exchange.easy.get());
    if (code != CURLM_OK) return curl_multi_strerror(code);
    exchange.multi = multi;
    return std::nullopt;
}

void CurlWeb::Poll() {
    if (!multi) return;
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) Settle(message->easy_handle, message->data.result);
    }
    std::erase_if(active, [](const auto& exchange) { return exchange->done || exchange->abandoned; });
}

// Ends a transfer whose current hop finished: completes it, or sends it on
// to where a redirect points.
void CurlWeb::Settle(CURL* easy, CURLcode result) {
    char* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    auto* exchange = reinterpret_cast<Exchange*>(owner);
    curl_multi_remove_handle(multi, easy);
    exchange->multi = nullptr;
    try {
        const std::optional<std::string> next = result == CURLE_OK ? exchange->RedirectTarget() : std::nullopt;
        if (!next) return exchange->Complete(result);
        std::optional<std::string> failure = exchange->Redirect(*next);
        if (!failure) failure = Launch(*exchange);
        if (failure) exchange->Fail(std::move(*failure));
    } catch (const std::bad_alloc&) {
        exchange->Fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
}

void CurlWeb::Drain(double maxSeconds) {
    const auto span = std::chrono::duration<double>(std::clamp(maxSeconds, 0.0, 86400.0));
    const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(span);
    Poll();
    while (multi && InFlight() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
        if (left <= 0) return;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 100)), nullptr);
        Poll();
    }
}

std::size_t CurlWeb::InFlight() const {
    return std::count_if(active.begin(), active.end(),
                         [](const auto& exchange) { return !exchange->done && !exchange->abandoned; });
}

}  // namespace tarvex
