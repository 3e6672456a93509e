#pragma once

#include <optional>
#include <string>

#include "Options.h"

namespace tarvex::server {

// Why new photos cannot be taken now: the file system of the SQLite store
// (its images lie beside it) or of the temporary folder (uploads wait
// there) has less free than --min-free-disk. Nothing while both have room,
// or where the free space cannot be asked.
std::optional<std::string> DiskBelowFloor(const ServerOptions& options);

}  // namespace tarvex::server
