#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Options.h"

namespace tarvex::server {

class UtcClock;

// "tarvex-server admin ARGS...": manages companies, their keys and machines
// in the database given by --db (or TARVEX_SERVER_DB). Returns the exit
// code: 0 done, 1 failed, 2 wrong usage.
int RunAdmin(const std::vector<std::string>& args, const EnvLookup& env, const UtcClock& clock, std::ostream& out,
             std::ostream& err);

std::string AdminUsage();

}  // namespace tarvex::server
