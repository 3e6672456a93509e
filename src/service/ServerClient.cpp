#include "service/ServerClient.h"

#include <utility>

#include "platform/DeviceInfo.h"

namespace tarvex {

ServerClient::ServerClient(Web& web, AppSecrets secrets, const DeviceInfo& device)
    : web(web), secrets(std::move(secrets)), device(device) {}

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
        return {};
    }
}

bool ServerClient::Succeeded(const WebTransfer& transfer) {
    // A status below 400 with a transport error means the answer broke off
    // part-way; a cut-off body is no answer.
    const std::int64_t status = transfer.Status();
    return transfer.Done() && status > 0 && status < 400 && transfer.Error().empty();
}

WebRequest ServerClient::NewRequest(HttpMethod method, std::string_view path, int timeoutSeconds) const {
    WebRequest request;
    request.method = method;
    request.url = secrets.ServerUrl + std::string(path);
    AddHeaders(request);
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

CheckDto ServerClient::ReadCheck(std::string_view body) { return ReadCheckRecord(body).value_or(CheckDto{}); }

}  // namespace tarvex
