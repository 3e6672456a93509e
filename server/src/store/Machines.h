#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server {

class Connection;

struct Machine {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> lastUsedUtc;  // none until something is saved to it
    std::int64_t items = 0;                   // history entries saved to it
};

constexpr std::size_t MaxMachineName = 100;

// A name as typed, trimmed; problem is empty when it can be stored.
struct MachineName {
    std::string name;
    std::string problem;
};
MachineName CheckMachineName(std::string_view raw);

// The company's machines by name, letter case aside.
std::vector<Machine> ListMachines(Connection& db, std::int64_t companyId);

// One of the company's machines, or none (also for another company's id).
std::optional<Machine> FindMachine(Connection& db, std::int64_t companyId, std::int64_t machineId);

// One of the company's machines by name, letter case aside, or none.
std::optional<Machine> FindMachineByName(Connection& db, std::int64_t companyId, std::string_view name);

struct MachineOutcome {
    Machine machine;
    bool created = false;
};
// The company's machine of that name, letter case aside, made when missing.
// The name must have passed CheckMachineName.
MachineOutcome FindOrAddMachine(Connection& db, std::int64_t companyId, const std::string& name, std::int64_t now);

// The name must have passed CheckMachineName and be free at the company.
void RenameMachine(Connection& db, std::int64_t machineId, const std::string& name);

// The machine's row; its history must have gone first (DeleteMachineHistory),
// since the rows' images are counted and released there.
void RemoveMachine(Connection& db, std::int64_t machineId);

}  // namespace tarvex::server
