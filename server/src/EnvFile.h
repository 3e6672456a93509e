#pragma once

#include <map>
#include <string>

#include "Options.h"

namespace tarvex::server {

// Where the packaged unit reads its settings; TARVEX_SERVER_ENV_FILE names
// another file.
constexpr const char* DefaultEnvFile = "/etc/tarvex/tarvex-server.env";

// The NAME=VALUE lines of a file as systemd's EnvironmentFile= reads them:
// blank lines and lines starting with # or ; are skipped, a value may be in
// single or double quotes. A file that does not exist holds nothing; one
// that cannot be read throws, naming it.
std::map<std::string, std::string> ReadEnvFile(const std::string& path);

// Looks a name up in env first, then in the settings file the service reads
// (TARVEX_SERVER_ENV_FILE from env, or DefaultEnvFile): what the service
// under its unit sees, with the caller's own environment taking precedence.
EnvLookup WithEnvFile(const EnvLookup& env);

}  // namespace tarvex::server
