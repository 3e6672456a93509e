/*
 * Settings come from a NAME=VALUE file parsed into a map, with the caller's environment placed in
 * front of it. WithEnvFile reads the file once, when it is called, so later edits do not show in
 * the lookup it returns.
 */
#include "EnvFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "Text.h"

namespace tarvex::server {

namespace {

std::string Unquoted(std::string value) {
    // The length test keeps a lone quote from matching itself as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return values;
        throw std::runtime_error("cannot read the settings file " + path + ": " + std::strerror(errno));
    }
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = TrimText(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        auto equals = trimmed.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        // Split at the first equals sign, so A=b=c gives b=c; a later line for the same name
        // replaces the earlier one.
        values[TrimText(trimmed.substr(0, equals))] = Unquoted(TrimText(trimmed.substr(equals + 1)));
    }
    return values;
}

EnvLookup WithEnvFile(const EnvLookup& env) {
    // Shared, so copies of the returned lookup use one map.
    auto file = std::make_shared<std::map<std::string, std::string>>(
        ReadEnvFile(env("TARVEX_SERVER_ENV_FILE").value_or(DefaultEnvFile)));
    return [env, file](const char* name) -> std::optional<std::string> {
        if (auto value = env(name)) return value;
        if (auto it = file->find(name); it != file->end()) return it->second;
        return std::nullopt;
    };
}

}  // namespace tarvex::server
