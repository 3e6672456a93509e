#include <optional>

#include "service/ServerClient.h"

namespace tarvex {
namespace {

// The verdicts that end a check at once; every other outcome is retried.
std::optional<CheckResult> Classify(const WebTransfer& transfer) {
    if (ServerClient::Succeeded(transfer)) return CheckResult::Ok;
    if (transfer.Status() == 401) return CheckResult::WrongAppKey;
    if (transfer.Status() == 426) return CheckResult::UpdateRequired;
    return std::nullopt;
}

}  // namespace

Task ServerClient::Check(std::function<void(CheckResult, CheckDto)> onDone) {
    for (int attempt = 1;; ++attempt) {
        auto transfer = web.Send(NewRequest(HttpMethod::Get, "/api/check", CheckTimeout));
        co_await WaitFor{*transfer};
        if (auto result = Classify(*transfer)) {
            onDone(*result, ReadCheck(Body(*transfer)));
            co_return;
        }
        transfer.reset();
        if (attempt >= CheckTries) break;
        co_await Delay{CheckRetryWait};
    }
    onDone(CheckResult::Unreachable, CheckDto{});
}

}  // namespace tarvex
