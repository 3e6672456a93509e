#pragma once

#include <memory>

#include "Options.h"
#include "handlers/RuntimeSettings.h"
#include "handlers/WriteProbe.h"

namespace tarvex::server {

class AnswerEngine;
class Metrics;
class Store;
class RequestLog;
class UtcClock;

// What the request handlers work with; owned by whoever runs the server.
struct Services {
    Store& db;
    AnswerEngine& engine;
    const UtcClock& clock;
    RequestLog& log;
    Metrics& metrics;
    ServerOptions options;
    // Shared by the copies of these services a server hands around.
    std::shared_ptr<WriteProbe> writeProbe = std::make_shared<WriteProbe>();
    // What a reload may change of options; the server seeds it from them.
    std::shared_ptr<RuntimeSettings> runtime = std::make_shared<RuntimeSettings>();
};

}  // namespace tarvex::server
