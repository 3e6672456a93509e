/*
 * Fetches the machine list and creates machines, turning each failure into a message that can be
 * shown. Machines retries up to Tries times, but stops at once on success or a 4xx status;
 * CreateMachine sends its request a single time. Both call onDone once, with a value on success or
 * with nullopt and a filled RequestFailure.
 */
#include <string>
#include <utility>

#include "service/ServerClient.h"

namespace tarvex {
namespace {

std::string ListNotAvailable(std::int64_t status) {
    return "Machine list not available (error " + std::to_string(status) + ").";
}

std::string DidNotWork(std::int64_t status) {
    return "That didn't work (error " + std::to_string(status) + "). Try again.";
}

// Covers all 4xx codes. Status 0 and 5xx fall outside, so Machines tries those again.
bool Refused(std::int64_t status) { return status >= 400 && status <= 499; }

}  // namespace

Task ServerClient::Machines(std::function<void(std::optional<std::vector<MachineDto>>, RequestFailure)> onDone) {
    for (int attempt = 1;; ++attempt) {
        auto transfer = web.Send(NewRequest(HttpMethod::Get, "/api/machines", MachinesTimeout));
        co_await WaitFor{*transfer};
        auto record = ReadMachineList(Body(*transfer));
        if (Succeeded(*transfer)) {
            // A success whose body cannot be decoded gives an empty list, not a failure; nullopt
            // is kept for requests that failed.
            onDone(record ? std::move(record->machines) : std::vector<MachineDto>{}, {});
            co_return;
        }
        LogFailure("GET /api/machines", *transfer, Cause(*transfer, record.has_value()));
        if (const std::int64_t status = transfer->Status(); Refused(status)) {
            // The server's own wording is preferred; a 404 without one reads "Machine list not
            // available (error 404)."
            std::string error = record && !record->message.empty() ? record->message : ListNotAvailable(status);
            onDone(std::nullopt, {std::move(error), status, record ? record->reason : std::string(), {}});
            co_return;
        }
        transfer.reset();
        if (attempt >= Tries) break;
        co_await Delay{RetryWait};
    }
    // Reached only when the tries are used up. Whatever status the last one had, the caller gets
    // status 0 and the general text; the details are in the log.
    onDone(std::nullopt, {std::string(CantReach), 0, {}, {}});
}

Task ServerClient::CreateMachine(std::string name,
                                 std::function<void(std::optional<MachineDto>, RequestFailure)> onDone) {
    WebRequest request = NewRequest(HttpMethod::Post, "/api/machines", MachinesTimeout);
    request.AddField("name", name);
    auto transfer = web.Send(std::move(request));
    co_await WaitFor{*transfer};
    const auto record = ReadMachineCreate(Body(*transfer));
    const std::int64_t status = transfer->Status();
    // A success status is not enough: the record must decode and carry an id of at least 1,
    // otherwise this counts as a failure.
    if (record && Succeeded(*transfer) && record->id >= 1) {
        // Only id and name come from the answer; the other fields keep their defaults.
        MachineDto machine;
        machine.id = record->id;
        machine.name = record->name;
        onDone(std::move(machine), {});
        co_return;
    }
    LogFailure("POST /api/machines", *transfer, Cause(*transfer, record.has_value()));
    // The server's message comes first, then a text naming the status; status 0, where there is no
    // code to name, gets the general text.
    if (record && !record->message.empty()) {
        onDone(std::nullopt, {record->message, status, record->reason, {}});
    } else if (status != 0) {
        onDone(std::nullopt, {DidNotWork(status), status, {}, {}});
    } else {
        onDone(std::nullopt, {std::string(CantReach), 0, {}, {}});
    }
}

}  // namespace tarvex
