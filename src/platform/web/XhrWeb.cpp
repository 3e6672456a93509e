/*
 * Runs web requests in the browser: small JavaScript functions drive XMLHttpRequest, and the C++
 * side reaches a transfer only through its number in a table kept on Module. Start opens an entry,
 * adds headers and form fields, then sends, in that order, since each later step looks the entry
 * up. Browser events fill the entry in, and the first call of its finish settles the error text
 * and failure code. XhrTransfer polls the entry and removes it when destroyed; a detached entry
 * removes itself on finishing.
 */
#include "platform/web/XhrWeb.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarvex {
namespace {

// Failure codes shared with the page's side below.
constexpr int FailedNone = 0;
// The script passes these codes to finish as bare numbers, so a new value here must be changed
// there too.
constexpr int FailedTooLarge = 1;
constexpr int FailedRedirect = 2;

// clang-format off
EM_JS(int, XhrOpen, (int post, const char* url, int timeoutMs, double maxBody, int detached), {
    const all = Module.tarvexXhr || (Module.tarvexXhr = {next : 1, live : {}});
    const id = all.next++;
    const target = UTF8ToString(url);
    const t = {
        xhr : new XMLHttpRequest(),
        done : false,
        status : 0,
        error : "",
        failure : 0,
        sent : 0,
        total : 0,
        body : null,
        headers : [],
        fields : [],
        multipart : false,
        post : !!post,
        detached : !!detached
    };
    all.live[id] = t;
    const finish = (error, failure) => {
        if (t.done) return;
        t.done = true;
        t.error = error;
        t.failure = failure;
        if (t.detached) delete all.live[id];
    };
    t.finish = finish;
    const xhr = t.xhr;
    xhr.open(post ? "POST" : "GET", target);
    xhr.responseType = "arraybuffer";
    if (timeoutMs > 0) xhr.timeout = timeoutMs;
    xhr.upload.onprogress = (e) => {
        t.sent = e.loaded;
        t.total = e.lengthComputable ? e.total : 0;
    };
    xhr.onprogress = (e) => {
        if (e.loaded > maxBody) {
            xhr.abort();
            finish("Answer too large: more than " + maxBody + " bytes", 1);
        }
    };
    xhr.ontimeout = () => finish("Operation timed out after " + timeoutMs + " milliseconds", 0);
    xhr.onerror = () => finish("Could not connect to the service (the browser does not say why)", 0);
    xhr.onabort = () => finish("Aborted", 0);
    xhr.onload = () => {
        t.status = xhr.status;
        t.body = new Uint8Array(xhr.response || new ArrayBuffer(0));
        if (xhr.responseURL && new URL(xhr.responseURL).origin !== new URL(target, location.href).origin) {
            // With status 0 and no body the caller sees no response at all, even if the other
            // origin answered 200.
            t.status = 0;
            t.body = null;
            finish("Redirected to another origin", 2);
        } else if (t.body.length > maxBody) {
            // The status keeps its value, perhaps 200, so only the error text and failure code
            // tell the caller that the body was dropped.
            t.body = null;
            finish("Answer too large: more than " + maxBody + " bytes", 1);
        } else {
            // An HTTP error such as 404 also ends here with an empty error text; the caller must
            // judge the status itself.
            finish("", 0);
        }
    };
    return id;
});

// Headers wait in the entry until XhrSend, which can then report a bad one as a failed transfer.
EM_JS(void, XhrHeader, (int id, const char* name, const char* value), {
    Module.tarvexXhr.live[id].headers.push([ UTF8ToString(name), UTF8ToString(value) ]);
});

// The explicit length lets a value hold zero bytes, as an image does, and slice copies it out of
// the heap, so the request may be freed after Start. One field with a file name turns the whole
// form into multipart.
EM_JS(void, XhrField, (int id, const char* name, const char* value, int length, const char* fileName, const char* type),
      {
          const t = Module.tarvexXhr.live[id];
          const bytes = HEAPU8.slice(value, value + length);
          const file = UTF8ToString(fileName);
          if (file) t.multipart = true;
          t.fields.push({name : UTF8ToString(name), bytes : bytes, file : file, type : UTF8ToString(type)});
      });

// A header the browser will not send (a forbidden character) fails the transfer at once.
EM_JS(void, XhrSend, (int id), {
    const t = Module.tarvexXhr.live[id];
    try {
        for (const h of t.headers) t.xhr.setRequestHeader(h[0], h[1]);
    } catch (e) {
        // Nothing has been sent, so no browser event would end this transfer; without this call it
        // would be polled forever.
        t.finish("A header name or value holds a forbidden character", 0);
        return;
    }
    if (!t.fields.length) {
        t.xhr.send(t.post ? "" : null);
        return;
    }
    if (t.multipart) {
        // No Content-Type is set for this form: the browser writes it, with the boundary that
        // separates the parts.
        const form = new FormData();
        for (const f of t.fields) {
            if (f.file) form.append(f.name, new Blob([f.bytes], {type: f.type || "application/octet-stream"}), f.file);
            else form.append(f.name, new TextDecoder().decode(f.bytes));
        }
        t.xhr.send(form);
        return;
    }
    const params = new URLSearchParams();
    for (const f of t.fields) params.append(f.name, new TextDecoder().decode(f.bytes));
    t.xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    t.xhr.send(params.toString());
});

// done, status, failure and progress through one call a poll.
EM_JS(int, XhrPoll, (int id, double* status, double* progress), {
    const t = Module.tarvexXhr.live[id];
    if (!t) return 0;
    HEAPF64[status >> 3] = t.status;
    HEAPF64[progress >> 3] =
        t.done ? (t.error ? (t.total ? t.sent / t.total : 0) : 1) : (t.total ? t.sent / t.total : 0);
    return t.done ? 1 + t.failure : 0;
});

// The extra byte holds the terminator. The caller owns the buffer and gives it to Taken, which
// frees it.
EM_JS(char*, XhrError, (int id), {
    const t = Module.tarvexXhr.live[id];
    const text = t ? t.error : "";
    const bytes = lengthBytesUTF8(text) + 1;
    const out = _malloc(bytes);
    stringToUTF8(text, out, bytes);
    return out;
});

// An unfinished, refused or released transfer gives length 0, still with a buffer of one byte so
// that there is something to free.
EM_JS(char*, XhrBody, (int id, int* length), {
    const t = Module.tarvexXhr.live[id];
    const body = (t && t.body) || new Uint8Array(0);
    const out = _malloc(body.length || 1);
    HEAPU8.set(body, out);
    HEAP32[length >> 2] = body.length;
    return out;
});

// A transfer still running is aborted, so dropping its owner cancels the request.
EM_JS(void, XhrRelease, (int id), {
    const t = Module.tarvexXhr.live[id];
    if (!t) return;
    delete Module.tarvexXhr.live[id];
    if (!t.done) t.xhr.abort();
});
// clang-format on

std::string Taken(char* raw, std::size_t length) {
    // Copies by length, not up to a terminator, because a body may contain zero bytes.
    std::string text(raw, length);
    std::free(raw);
    return text;
}

// Owns one entry of the page's table. Copying is deleted because the first copy destroyed would
// release the entry under the other.
class XhrTransfer final : public WebTransfer {
public:
    explicit XhrTransfer(int id) : id(id) {}
    ~XhrTransfer() override { XhrRelease(id); }
    XhrTransfer(const XhrTransfer&) = delete;
    XhrTransfer& operator=(const XhrTransfer&) = delete;

    bool Done() const override { return Poll().done; }
    // 512 of 2048 bytes sent gives 0.25. An unknown total gives 0, and a transfer finished without
    // an error gives 1.
    double UploadProgress() const override { return Poll().progress; }
    std::int64_t Status() const override { return Poll().status; }
    std::string Error() const override {
        char* raw = XhrError(id);
        return Taken(raw, std::string_view(raw).size());
    }
    WebFailure Failure() const override {
        switch (Poll().failure) {
            case FailedTooLarge:
                return WebFailure::AnswerTooLarge;
            case FailedRedirect:
                return WebFailure::RedirectRefused;
            default:
                return WebFailure::None;
        }
    }
    std::string Body() const override {
        int length = 0;
        char* raw = XhrBody(id, &length);
        return Taken(raw, static_cast<std::size_t>(length));
    }

private:
    struct State {
        bool done = false;
        int failure = FailedNone;
        std::int64_t status = 0;
        double progress = 0;
    };
    // XhrPoll packs two facts into one number: 0 is still running, otherwise it is 1 plus the
    // failure code. A refused redirect comes back as 3, which unpacks to done with failure 2.
    State Poll() const {
        // These zeros stand when the entry is gone, since XhrPoll then returns without writing
        // either value.
        double status = 0;
        double progress = 0;
        const int done = XhrPoll(id, &status, &progress);
        return {done > 0, done > 0 ? done - 1 : FailedNone, static_cast<std::int64_t>(status), progress};
    }

    int id;
};

}  // namespace

int XhrWeb::Start(const WebRequest& request, bool detached) {
    // The browser's limit is in milliseconds, so 60 seconds goes over as 60000; a limit of 0 sets
    // none.
    const int id = XhrOpen(request.method == HttpMethod::Post ? 1 : 0, request.url.c_str(),
                           request.timeoutSeconds * 1000, static_cast<double>(maxBodyBytes), detached ? 1 : 0);
    for (const auto& [name, value] : request.headers) XhrHeader(id, name.c_str(), value.c_str());
    for (const FormField& field : request.form)
        XhrField(id, field.name.c_str(), field.value.data(), static_cast<int>(field.value.size()),
                 field.fileName.c_str(), field.contentType.c_str());
    XhrSend(id);
    return id;
}

std::unique_ptr<WebTransfer> XhrWeb::Send(WebRequest request) {
    return std::make_unique<XhrTransfer>(Start(request, false));
}

// The number can be dropped because no XhrTransfer owns the entry: nothing aborts the request, and
// finish clears the entry away.
void XhrWeb::SendDetached(WebRequest request) { (void)Start(request, true); }

}  // namespace tarvex
