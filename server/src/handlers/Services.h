#pragma once

#include "Options.h"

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
};

}  // namespace tarvex::server
