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
    // As the service started; what a reload may change is read from runtime.
    ServerOptions options;
    // Shared by the copies of these services a server hands around.
    std::shared_ptr<WriteProbe> writeProbe = std::make_shared<WriteProbe>();
    // The settings now; the server seeds it from options.
    std::shared_ptr<RuntimeSettings> runtime = std::make_shared<RuntimeSettings>();
};

}  // namespace tarvex::server
