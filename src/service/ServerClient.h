#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Edition.h"
#include "platform/Task.h"
#include "platform/Web.h"
#include "service/AppSecrets.h"
#include "service/Records.h"

namespace tarvex {

class DeviceInfo;
class DiagnosticLog;

enum class CheckResult { Ok, WrongAppKey, UpdateRequired, Unreachable };

// Why a request did not succeed: the text to show, the HTTP status (0 when no
// response came), the service's reason code (empty when it gave none) and the
// cause in words where the message alone does not say it (empty otherwise).
struct RequestFailure {
    std::string message;
    std::int64_t status = 0;
    std::string reason;
    std::string cause;
};

// Builds and runs every request to the Tarvex service. Each routine is a
// waiting task that reports only through the callbacks it is given. The
// client holds no state between calls, so any number may run at once; it
// must outlive the routines it started.
class ServerClient {
public:
    static constexpr int CheckTries = 3;
    static constexpr int CheckTimeout = 60;
    static constexpr double CheckRetryWait = 3.0;
    static constexpr int AskTimeout = 180;
    static constexpr int MachinesTimeout = 60;
    static constexpr int AgreementTimeout = 60;
    static constexpr int EndTimeout = 15;
    static constexpr int Tries = 3;
    static constexpr double RetryWait = 3.0;
    // The edition this build belongs to; sent as a header and part of the device identity.

    static constexpr std::string_view CantReach = "Can't reach the server - check the network and try again.";
    static constexpr std::string_view Apology = "Sorry, I didn't get an answer. Please say that again.";
    static constexpr std::string_view NotUnderstood = "the service's answer was not understood";
    // No answer of the service comes near it; the web adapter refuses a longer one.
    static constexpr std::size_t MaxAnswerBytes = std::size_t{1} << 20;
    // The machine name of a question asked about no particular machine.
    static constexpr std::string_view NoMachine = "";

    // Every failed request is written to the log with its cause.
    ServerClient(Web& web, AppSecrets secrets, const DeviceInfo& device, DiagnosticLog& log);

    const std::string& Url() const { return secrets.ServerUrl; }
    std::string DeviceId() const;
    void AddHeaders(WebRequest& request) const;
    // The response body as text; empty when there is none or it cannot be read.
    static std::string Body(const WebTransfer& transfer) noexcept;
    WebRequest BuildEnd(std::string sessionId) const;

    // A record with initial values when the body is not a usable check answer.
    static CheckDto ReadCheck(std::string_view body);

    // An unreachable service comes with the last attempt's cause (empty when none is known).
    Task Check(std::function<void(CheckResult, CheckDto, std::string cause)> onDone);
    Task Ask(std::string sessionId, std::string machineName, int historyMachineId, std::string text,
             SharedBytes photoJpg, std::function<void(std::string)> onStatus, std::function<void(ReplyDto)> onSuccess,
             std::function<void(RequestFailure)> onError);
    // The list, or no list and why; the failure is empty beside a list.
    Task Machines(std::function<void(std::optional<std::vector<MachineDto>>, RequestFailure)> onDone);
    Task CreateMachine(std::string name, std::function<void(std::optional<MachineDto>, RequestFailure)> onDone);
    Task SendAgreement(std::string version, std::function<void(bool)> onDone);
    // The same report as a value: true when the service took it.
    TaskOf<bool> ReportAgreement(std::string version);
    Task End(std::string sessionId);
    void EndNow(std::string sessionId) noexcept;

    // A complete HTTP response with a status below 400.
    static bool Succeeded(const WebTransfer& transfer);
    // Why the transfer failed, in the technician's words, from what the
    // transport knows and whether its body was decoded; empty when there is
    // nothing to add to the transport's own text.
    static std::string Cause(const WebTransfer& transfer, bool decoded);

private:
    // URL, identity headers and time limit set; the caller adds the form.
    WebRequest NewRequest(HttpMethod method, std::string_view path, int timeoutSeconds) const;
    WebRequest BuildAsk(const std::string& sessionId, const std::string& machineName, int historyMachineId,
                        const std::string& text, const Bytes* photoJpg) const;

    // One line for a request that did not give a usable answer.
    void LogFailure(std::string_view request, const WebTransfer& transfer, std::string_view cause) const;

    Web& web;
    AppSecrets secrets;
    const DeviceInfo& device;
    DiagnosticLog& log;
};

}  // namespace tarvex
