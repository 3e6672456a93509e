/*
 * Posts a version string to /api/agreement until a try succeeds, status 400 or 401 rules out
 * another, or Tries attempts are used up. ReportAgreement runs that loop and yields a bool, which
 * SendAgreement awaits and passes to its callback.
 */
#include <utility>

#include "service/ServerClient.h"

namespace tarvex {
namespace {

// A malformed request or a wrong key will not get better by asking again.
bool Final(std::int64_t status) { return status == 400 || status == 401; }

}  // namespace

TaskOf<bool> ServerClient::ReportAgreement(std::string version) {
    for (int attempt = 1;; ++attempt) {
        WebRequest request = NewRequest(HttpMethod::Post, "/api/agreement", AgreementTimeout);
        // Copied rather than moved, because a later attempt builds its request from version again.
        request.AddField("version", version);
        auto transfer = web.Send(std::move(request));
        co_await WaitFor{*transfer};
        if (Succeeded(*transfer)) co_return true;
        LogFailure("POST /api/agreement", *transfer, Cause(*transfer, true));
        if (Final(transfer->Status())) co_return false;
        transfer.reset();
        // Tested before the delay, so the last failure is reported without another wait.
        if (attempt >= Tries) break;
        co_await Delay{RetryWait};
    }
    co_return false;
}

Task ServerClient::SendAgreement(std::string version, std::function<void(bool)> onDone) {
    TaskOf<bool> report = ReportAgreement(std::move(version));
    const bool accepted = co_await report;
    onDone(accepted);
}

}  // namespace tarvex
