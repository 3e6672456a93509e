#include "platform/desktop/web/CurlWeb.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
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

std::string OriginText(const Origin& o) { return o.scheme + "://" + o.host + (o.port.empty() ? "" : ":" + o.port); }

// Which refusal of the certificate it was, when the failure was about the
// certificate; curl's text (kept as the error) says the rest. A chain that
// leads to no trusted authority is the CA file's fault when one was given:
// the technician's fix is another file, not another service.
WebFailure CertificateFailure(CURLcode result, long verifyResult, std::string_view curlText, bool caFileGiven) {
    if (result != CURLE_PEER_FAILED_VERIFICATION && result != CURLE_SSL_CACERT_BADFILE &&
        result != CURLE_SSL_ISSUER_ERROR && result != CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return WebFailure::None;
    // curl matches the name itself, after the chain passed, and says so only in words.
    if (curlText.find("target host name") != std::string_view::npos) return WebFailure::CertificateWrongHost;
    switch (verifyResult) {
        case X509_V_OK:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            // Verified against a trusted authority, then refused: curl checks the name itself.
            return WebFailure::CertificateWrongHost;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return WebFailure::CertificateExpired;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return caFileGiven ? WebFailure::CertificateNotFromCa : WebFailure::CertificateRefused;
        default:
            return WebFailure::CertificateRefused;
    }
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

// Who touches what: the main thread builds the exchange and hands it to the
// transfer thread, which alone drives curl's side and fills the outcome; once
// it gives the exchange back (under the adapter's lock) only the main thread
// touches it again. `done` and `progress` are the main thread's view.
struct CurlWeb::Exchange {
    Exchange(WebRequest r, CurlWeb* web)
        : web(web), request(std::move(r)), posting(request.method == HttpMethod::Post) {}
    ~Exchange() { Release(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // What the transfer's owner sees: main thread only.
    bool done = false;
    bool detached = false;
    double progress = 0.0;

    // The outcome, filled by the thread that ends the exchange, read once done.
    std::int64_t status = 0;
    std::string error;
    std::string body;
    WebFailure failure = WebFailure::None;
    bool caFileGiven = false;

    // Across threads.
    std::atomic<bool> abandoned = false;
    std::atomic<double> sent = 0.0;  // upload progress as the transfer thread last saw it
    CurlWeb* web;                    // main thread; null once the adapter is gone

    // The request and where it stands among its redirects.
    WebRequest request;
    Origin origin;  // where the request was addressed; nothing goes anywhere else
    bool posting;
    bool hasBody = false;
    bool tooLarge = false;
    std::size_t maxBody = 0;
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
    maxBody = options.maxBodyBytes;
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
    caFileGiven = !options.extraCaFile.empty();
    if (caFileGiven) {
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
    if (target.refusal || target.origin != origin) failure = WebFailure::RedirectRefused;
    if (target.refusal) return "Refused redirect: " + *target.refusal;
    // The question and its photo are for the service alone; the service never
    // sends a client elsewhere, so such an answer is not the service's.
    if (target.origin != origin) return "Refused redirect: " + OriginText(target.origin) + " is another origin";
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
        // No transport failure to describe: the status line is the
        // transport's own account of an HTTP error.
        if (status >= 400) error = statusLine;
    } else {
        // A response cut short is no response: the caller must not mistake
        // half a body for an answer.
        status = 0;
        body.clear();
        body.shrink_to_fit();
        if (tooLarge) {
            error = "Answer too large: more than " + std::to_string(maxBody) + " bytes";
            failure = WebFailure::AnswerTooLarge;
        } else {
            error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result == CURLE_OK ? CURLE_GOT_NOTHING : result);
            long verifyResult = X509_V_OK;
            curl_easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            failure = CertificateFailure(result, verifyResult, error, caFileGiven);
        }
    }
    Release();
}

void CurlWeb::Exchange::Fail(std::string text) {
    status = 0;
    body.clear();
    error = std::move(text);
    Release();
}

// Main thread. The transfer thread lets go of curl's side when it next looks.
void CurlWeb::Exchange::Abandon() {
    if (done) return;
    abandoned = true;
    if (web) web->Wake();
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
        auto* exchange = static_cast<Exchange*>(self);
        if (size * count > exchange->maxBody - std::min(exchange->maxBody, exchange->body.size())) {
            exchange->tooLarge = true;
            return 0;  // curl ends the transfer with a write error
        }
        exchange->body.append(data, size * count);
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
    if (!exchange->hasBody) exchange->sent = 1.0;
    return size * count;
}

int CurlWeb::Exchange::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow) {
    auto* exchange = static_cast<Exchange*>(self);
    double now = exchange->sent;
    if (exchange->hasBody && upTotal > 0) {
        now = static_cast<double>(upNow) / static_cast<double>(upTotal);
    } else if (!exchange->hasBody) {
        long sentBytes = 0;
        curl_easy_getinfo(exchange->easy.get(), CURLINFO_REQUEST_SIZE, &sentBytes);
        if (sentBytes > 0) now = 1.0;
    }
    // Never backwards, also when a redirect sends the body again.
    exchange->sent = std::clamp(std::max(exchange->sent.load(), now), 0.0, 1.0);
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
    std::int64_t Status() const override { return exchange->done ? exchange->status : 0; }
    std::string Error() const override { return exchange->done ? Copy(exchange->error) : std::string(); }
    WebFailure Failure() const override { return exchange->done ? exchange->failure : WebFailure::None; }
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
    if (multi) worker = std::thread([this] { Run(); });
}

CurlWeb::~CurlWeb() {
    if (worker.joinable()) {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        Wake();
        worker.join();
    }
    // What ended is handed over as usual; what did not never will.
    Poll();
    for (auto& exchange : active) {
        exchange->web = nullptr;
        if (exchange->done || exchange->abandoned) continue;
        exchange->Fail("Abandoned: the web transport shut down");
        exchange->done = true;
    }
    active.clear();
    incoming.clear();
    if (multi) curl_multi_cleanup(multi);
    curl_global_cleanup();
}

std::unique_ptr<WebTransfer> CurlWeb::Send(WebRequest request) {
    return std::make_unique<CurlTransfer>(Start(std::move(request), false));
}

void CurlWeb::SendDetached(WebRequest request) { (void)Start(std::move(request), true); }

std::shared_ptr<CurlWeb::Exchange> CurlWeb::Start(WebRequest request, bool detached) {
    auto exchange = std::make_shared<Exchange>(std::move(request), this);
    exchange->detached = detached;
    CheckedUrl target = CheckUrl(exchange->request.url);
    std::optional<std::string> failure = HeaderRefusal(exchange->request);
    if (!failure) failure = target.refusal;
    if (failure) failure = "Refused request: " + *failure;
    if (!failure && !multi) failure = curl_easy_strerror(CURLE_FAILED_INIT);
    if (!failure) failure = exchange->Prepare(options, std::move(target));
    if (failure) {
        exchange->Fail(std::move(*failure));
        exchange->done = true;
        return exchange;
    }
    active.push_back(exchange);
    {
        std::lock_guard lock(mutex);
        incoming.push_back(exchange);
    }
    Wake();
    return exchange;
}

void CurlWeb::Wake() {
    if (multi) curl_multi_wakeup(multi);
}

// The transfer thread: moves every transfer as far as the network lets it,
// then sleeps in curl until a socket is ready, a timer is due or the main
// thread wakes it.
void CurlWeb::Run() {
    std::vector<std::shared_ptr<Exchange>> running;
    std::vector<std::shared_ptr<Exchange>> ended;
    while (Adopt(running)) {
        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) Settle(message->easy_handle, message->data.result, running, ended);
        }
        std::erase_if(running, [&](const auto& exchange) {
            return std::find(ended.begin(), ended.end(), exchange) != ended.end();
        });
        if (!ended.empty()) {
            {
                std::lock_guard lock(mutex);
                settled.insert(settled.end(), ended.begin(), ended.end());
            }
            ended.clear();
            settledSignal.notify_all();
            if (options.onSettled) options.onSettled();
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& exchange : running) exchange->Release();
}

// Takes in what the main thread sent and lets go of what it abandoned;
// false once the adapter is shutting down.
bool CurlWeb::Adopt(std::vector<std::shared_ptr<Exchange>>& running) {
    std::vector<std::shared_ptr<Exchange>> fresh;
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        fresh.swap(incoming);
    }
    std::vector<std::shared_ptr<Exchange>> refused;
    for (auto& exchange : fresh) {
        const CURLMcode code = curl_multi_add_handle(multi, exchange->easy.get());
        if (code != CURLM_OK) {
            exchange->Fail(curl_multi_strerror(code));
            refused.push_back(std::move(exchange));
            continue;
        }
        exchange->multi = multi;
        running.push_back(std::move(exchange));
    }
    std::erase_if(running, [](const auto& exchange) {
        if (!exchange->abandoned) return false;
        exchange->Release();
        return true;
    });
    if (!refused.empty()) {
        {
            std::lock_guard lock(mutex);
            settled.insert(settled.end(), refused.begin(), refused.end());
        }
        settledSignal.notify_all();
        if (options.onSettled) options.onSettled();
    }
    return true;
}

// Transfer thread. Ends an exchange whose current hop finished: completes
// it, or sends it on to where a redirect points.
void CurlWeb::Settle(CURL* easy, CURLcode result, const std::vector<std::shared_ptr<Exchange>>& running,
                     std::vector<std::shared_ptr<Exchange>>& ended) {
    char* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    auto* exchange = reinterpret_cast<Exchange*>(owner);
    curl_multi_remove_handle(multi, easy);
    exchange->multi = nullptr;
    bool finished = true;
    try {
        const std::optional<std::string> next = result == CURLE_OK ? exchange->RedirectTarget() : std::nullopt;
        if (!next) {
            exchange->Complete(result);
        } else if (std::optional<std::string> failure = exchange->Redirect(*next)) {
            exchange->Fail(std::move(*failure));
        } else if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
            exchange->Fail(curl_multi_strerror(code));
        } else {
            exchange->multi = multi;
            finished = false;
        }
    } catch (const std::bad_alloc&) {
        exchange->Fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    if (!finished) return;
    auto owned = std::find_if(running.begin(), running.end(),
                              [exchange](const auto& candidate) { return candidate.get() == exchange; });
    if (owned != running.end()) ended.push_back(*owned);
}

// Main thread: the transfer thread's progress becomes what the app sees, and
// what it finished becomes done.
void CurlWeb::Poll() {
    std::vector<std::shared_ptr<Exchange>> ended;
    {
        std::lock_guard lock(mutex);
        ended.swap(settled);
    }
    for (auto& exchange : active) exchange->progress = std::max(exchange->progress, exchange->sent.load());
    for (auto& exchange : ended) HandOver(*exchange);
    std::erase_if(active, [](const auto& exchange) { return exchange->done || exchange->abandoned; });
}

void CurlWeb::HandOver(Exchange& exchange) {
    if (exchange.abandoned) return;
    exchange.done = true;
    if (exchange.status > 0) exchange.progress = 1.0;
}

void CurlWeb::Drain(double maxSeconds) {
    const auto span = std::chrono::duration<double>(std::clamp(maxSeconds, 0.0, 86400.0));
    const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(span);
    Poll();
    while (DetachedInFlight() > 0) {
        {
            std::unique_lock lock(mutex);
            if (!settledSignal.wait_until(lock, until, [this] { return !settled.empty(); })) return;
        }
        Poll();
    }
}

std::size_t CurlWeb::InFlight() const {
    return std::count_if(active.begin(), active.end(),
                         [](const auto& exchange) { return !exchange->done && !exchange->abandoned; });
}

std::size_t CurlWeb::DetachedInFlight() const {
    return std::count_if(active.begin(), active.end(), [](const auto& exchange) {
        return exchange->detached && !exchange->done && !exchange->abandoned;
    });
}

}  // namespace tarvex
