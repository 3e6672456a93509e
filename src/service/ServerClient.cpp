/*
 * Prepares requests to the service and judges the transfers that come back. NewRequest joins
 * address, identity headers and time limit; once a transfer has ended, Succeeded gives the
 * verdict, Cause puts a failure into words and LogFailure records it. The judging functions are
 * static and use only the transfer they are given, so they share no state between requests.
 */
#include "service/ServerClient.h"

#include <utility>

#include "platform/DeviceInfo.h"
#include "platform/DiagnosticLog.h"

namespace tarvex {

// The secrets are moved in, but the other three are kept as references and must outlive the
// client.
ServerClient::ServerClient(Web& web, AppSecrets secrets, const DeviceInfo& device, DiagnosticLog& log)
    : web(web), secrets(std::move(secrets)), device(device), log(log) {}

// Computed on every use: the platform may only know the identifier once it
// has finished starting up.
std::string ServerClient::DeviceId() const { return device.UniqueId() + "-" + std::string(Edition::Id); }

void ServerClient::AddHeaders(WebRequest& request) const {
    request.SetHeader("X-App-Key", secrets.AppKey);
    request.SetHeader("X-Device-Id", DeviceId());
    request.SetHeader("X-App-Edition", std::string(Edition::Id));
    request.SetHeader("X-App-Version", device.AppVersion());
}

std::string ServerClient::Body(const WebTransfer& transfer) noexcept {
    try {
        return transfer.Body();
    } catch (...) {
        // A body that cannot be copied counts as empty, so callers treat it like an answer without
        // a record.
        return {};
    }
}

bool ServerClient::Succeeded(const WebTransfer& transfer) {
    // A status below 400 with a transport error means the answer broke off
    // part-way; a cut-off body is no answer.
    const std::int64_t status = transfer.Status();
    // Status 200 with a timeout text fails here, and so does a 404 that arrived whole.
    return transfer.Done() && status > 0 && status < 400 && transfer.Error().empty();
}

std::string ServerClient::Cause(const WebTransfer& transfer, bool understood) {
    switch (transfer.Failure()) {
        case WebFailure::CertificateExpired:
            return "the service's certificate has expired";
        case WebFailure::CertificateWrongHost:
            return "the certificate is for another host";
        case WebFailure::CertificateRefused:
            return "the service's certificate is not trusted";
        case WebFailure::CertificateNotFromCa:
            return "the service's certificate is not trusted by the CA file you gave";
        case WebFailure::AnswerTooLarge:
            // The shift turns bytes into whole MiB, 1048576 into 1; a limit between two steps
            // would be shown rounded down.
            return "the answer was larger than " + std::to_string(MaxAnswerBytes >> 20) + " MiB";
        case WebFailure::RedirectRefused:
            return "the service redirected to another address; nothing was sent there";
        case WebFailure::None:
            break;
    }
    // Without a response there was nothing to understand, and an error status
    // without a body says all there is.
    if (understood || transfer.Status() == 0) return {};
    // A 500 with an empty body adds nothing, a 500 with an unreadable page is reported as not
    // understood, and so is an unreadable 200, even an empty one.
    if (!Succeeded(transfer) && Body(transfer).empty()) return {};
    return std::string(NotUnderstood);
}

void ServerClient::LogFailure(std::string_view request, const WebTransfer& transfer, std::string_view cause) const {
    std::string line = std::string(request) + " failed (status " + std::to_string(transfer.Status()) + ")";
    if (!cause.empty()) line += ": " + std::string(cause);
    if (const std::string error = transfer.Error(); !error.empty()) line += " - " + error;
    log.Warning(line);
}

WebRequest ServerClient::NewRequest(HttpMethod method, std::string_view path, int timeoutSeconds) const {
    WebRequest request;
    request.method = method;
    // The path must start with a slash, because the server address ends without one.
    request.url = secrets.ServerUrl + std::string(path);
    AddHeaders(request);
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

// The result does not show whether the body was readable; Check calls ReadCheckRecord itself
// because it needs to know.
CheckDto ServerClient::ReadCheck(std::string_view body) { return ReadCheckRecord(body).value_or(CheckDto{}); }

}  // namespace tarvex
