/*
 * Lists a company's machines and adds new ones by name. Both handlers refuse with 403 before
 * touching the store when the company's history is off, and both pass the company's id to the
 * store with each call.
 */
#include "Form.h"
#include "UtcClock.h"
#include "db/Database.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"
#include "store/Companies.h"
#include "store/Machines.h"

namespace tarvex::server {

namespace {

constexpr const char* HistoryOff = "Machine history is off for your company.";

nlohmann::json MachineJson(const Machine& machine) {
    // A machine without a last use gets an empty string here, so the field is present and a string
    // either way.
    return {{"id", machine.id},
            {"name", machine.name},
            {"lastUsedUtc", machine.lastUsedUtc ? FormatUtc(*machine.lastUsedUtc) : ""},
            {"items", machine.items}};
}

}  // namespace

void HandleListMachines(Services& services, const HttpRequest&, HttpResponse& response, const Company& company) {
    if (!company.history) return SendRefusal(response, 403, HistoryOff, Reason::NoHistory);
    auto machines = services.db.Read([&](Connection& db) { return ListMachines(db, company.id); });
    nlohmann::json list = nlohmann::json::array();
    for (const Machine& machine : machines) list.push_back(MachineJson(machine));
    SendJson(response, 200, {{"machines", list}});
}

void HandleCreateMachine(Services& services, const HttpRequest&, Form& form, HttpResponse& response,
                         const Company& company) {
    if (!company.history) return SendRefusal(response, 403, HistoryOff, Reason::NoHistory);
    const std::string* raw = form.Field("name");
    // A missing field is checked as an empty name, so one check covers both cases.
    MachineName checked = CheckMachineName(raw ? *raw : "");
    if (!checked.problem.empty()) return SendRefusal(response, 400, checked.problem, Reason::BadName);

    std::int64_t now = services.clock.NowSeconds();
    // The lookup and the insert share one transaction, so they take effect together.
    MachineOutcome outcome =
        services.db.InTransaction([&](Connection& db) { return FindOrAddMachine(db, company.id, checked.name, now); });
    // A name already in the list is not an error: the reply is 200 with the found machine's id and
    // created false, against 201 for a new one.
    SendJson(response, outcome.created ? 201 : 200,
             {{"id", outcome.machine.id},
              {"name", outcome.machine.name},
              {"created", outcome.created},
              {"message", outcome.created ? "Machine added." : "That machine is already in the list."},
              {"reason", ""}});
}

}  // namespace tarvex::server
