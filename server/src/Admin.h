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

// Run as root, the admin commands that open the store work as the user the
// store belongs to, so a file or folder they make is the service's: the
// owner of an SQLite store (of its folder when it is new), or the system
// user tarvex for a PostgreSQL one, whose role of that name logs in by
// peer. Backups and restores stay root's: they write where root chose and
// hand what they restore to the store's owner themselves. Returns why it
// could not switch, "" when it did or had nothing to do.
std::string BecomeStoreOwner(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace tarvex::server
