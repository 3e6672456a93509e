#include <optional>

#include "service/ServerClient.h"

namespace tarvex {
namespace {

// The verdicts that end a check at once; every other outcome is retried. A
// success whose answer cannot be read is no success: it is not the service
// answering, or not this one.
std::optional<CheckResult> Classify(const WebTransfer& transfer, bool understood) {
    if (ServerClient::Succeeded(transfer)) return understood ? std::optional(CheckResult::Ok) : std::nullopt;
    if (transfer.Status() == 401) return CheckResult::WrongAppKey;
    if (transfer.Status() == 426) return CheckResult::UpdateRequired;
    return std::nullopt;
}

}  // namespace

Task ServerClient::Check(std::function<void(CheckResult, CheckDto, std::string)> onDone) {
    std::string cause;
    for (int attempt = 1;; ++attempt) {
        auto transfer = web.Send(NewRequest(HttpMethod::Get, "/api/check", CheckTimeout));
        co_await WaitFor{*transfer};
        std::optional<CheckDto> record = ReadCheckRecord(Body(*transfer));
        if (auto result = Classify(*transfer, record.has_value())) {
            onDone(*result, record.value_or(CheckDto{}), {});
            co_return;
        }
        cause = Cause(*transfer, record.has_value());
        LogFailure("GET /api/check", *transfer, cause);
        transfer.reset();
        if (attempt >= CheckTries) break;
        co_await Delay{CheckRetryWait};
    }
    onDone(CheckResult::Unreachable, CheckDto{}, cause);
}

}  // namespace tarvex
