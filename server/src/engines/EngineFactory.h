#pragma once

#include <memory>

#include "engines/AnswerEngine.h"

namespace tarvex::server {

struct ServerOptions;

// The engine the options choose. Reads the engine key file; throws
// std::runtime_error when it cannot (the message never holds the key).
std::unique_ptr<AnswerEngine> MakeEngine(const ServerOptions& options);

}  // namespace tarvex::server
