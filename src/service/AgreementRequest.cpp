#include "service/ServerClient.h"

namespace tarvex {
namespace {

// A malformed request or a wrong key will not get better by asking again.
bool Final(std::int64_t status) { return status == 400 || status == 401; }

}  // namespace

Task ServerClient::SendAgreement(std::string version, std::function<void(bool)> onDone) {
    for (int attempt = 1;; ++attempt) {
        WebRequest request = NewRequest(HttpMethod::Post, "/api/agreement", AgreementTimeout);
        request.AddField("version", version);
        auto transfer = web.Send(std::move(request));
        co_await WaitFor{*transfer};
        if (Succeeded(*transfer) || Final(transfer->Status())) {
            onDone(Succeeded(*transfer));
            co_return;
        }
        transfer.reset();
        if (attempt >= Tries) break;
        co_await Delay{RetryWait};
    }
    onDone(false);
}

}  // namespace tarvex
