#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvex {

enum class HttpMethod { Get, Post };

// One form field; a field with a file name is a file part and forces the
// form to be sent as multipart form data.
struct FormField {
    std::string name;
    std::string value;  // text, or the raw bytes of a file part
    std::string fileName;
    std::string contentType;

    bool IsFile() const { return !fileName.empty(); }
};

// A request as built, before it is sent.
struct WebRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<FormField> form;
    int timeoutSeconds = 0;  // whole seconds; 0 leaves the transport's default

    void SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    void AddField(std::string name, std::string value) { form.push_back({std::move(name), std::move(value), {}, {}}); }
    void AddFile(std::string name, std::string bytes, std::string fileName, std::string contentType) {
        form.push_back({std::move(name), std::move(bytes), std::move(fileName), std::move(contentType)});
    }
    bool IsMultipart() const {
        for (const auto& f : form)
            if (f.IsFile()) return true;
        return false;
    }
};

// What the transport knows of why a transfer gave no usable answer, beyond
// its own error text.
enum class WebFailure {
    None,                  // no failure, or one the error text says all there is of
    CertificateExpired,    // the service's certificate has run out
    CertificateWrongHost,  // the certificate names another host
    CertificateRefused,    // any other refusal of the certificate (untrusted, revoked, ...)
    CertificateNotFromCa,  // signed by no authority trusted, the CA file the app was given included
    AnswerTooLarge,        // the answer grew past the largest the app takes
    RedirectRefused,       // sent elsewhere; nothing was sent there
};

// A request in flight. Polled from the main thread; releasing it abandons
// the transfer.
class WebTransfer {
public:
    virtual ~WebTransfer() = default;
    virtual bool Done() const = 0;
    virtual double UploadProgress() const = 0;  // 0.0 .. 1.0
    // The final HTTP status; 0 when no HTTP response arrived.
    virtual std::int64_t Status() const = 0;
    // The transport's own description of a failure; empty when none.
    virtual std::string Error() const = 0;
    // None until done, and after a success.
    virtual WebFailure Failure() const = 0;
    virtual std::string Body() const = 0;
};

class Web {
public:
    virtual ~Web() = default;
    virtual std::unique_ptr<WebTransfer> Send(WebRequest request) = 0;
    // Sends and keeps the transfer alive by itself until it ends; nothing is
    // reported back. Used when the caller cannot wait, such as at quit.
    virtual void SendDetached(WebRequest request) = 0;
};

}  // namespace tarvex
