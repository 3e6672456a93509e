#pragma once

#include <memory>

#include "engines/AnswerEngine.h"

namespace tarvex::server {

class Metrics;
struct ServerOptions;

// The engine the options choose, behind the safety gate. Reads the engine
// key file; throws std::runtime_error when it cannot (the message never
// holds the key), and GuideError when the built-in data is bad. metrics,
// when given, counts the photos' waits for a reader.
std::unique_ptr<AnswerEngine> MakeEngine(const ServerOptions& options, Metrics* metrics = nullptr);

}  // namespace tarvex::server
