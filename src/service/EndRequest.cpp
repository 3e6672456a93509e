#include <utility>

#include "service/ServerClient.h"

namespace tarvex {

WebRequest ServerClient::BuildEnd(std::string sessionId) const {
    WebRequest request = NewRequest(HttpMethod::Post, "/api/end", EndTimeout);
    request.AddField("sessionId", std::move(sessionId));
    return request;
}

Task ServerClient::End(std::string sessionId) {
    auto transfer = web.Send(BuildEnd(std::move(sessionId)));
    co_await WaitFor{*transfer};
}

void ServerClient::EndNow(std::string sessionId) noexcept {
    // Called while the app quits: there is nobody left to tell about a failure.
    try {
        web.SendDetached(BuildEnd(std::move(sessionId)));
    } catch (...) {
    }
}

}  // namespace tarvex
