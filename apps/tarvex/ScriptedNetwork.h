#pragma once

#include <optional>

#include "platform/Network.h"

namespace tarvex {

// The network the app reads: the real one until a script says otherwise.
class ScriptedNetwork final : public Network {
public:
    explicit ScriptedNetwork(Network& real) : real(real) {}

    Reachability Current() override { return forced ? *forced : real.Current(); }
    void Force(Reachability reach) { forced = reach; }

private:
    Network& real;
    std::optional<Reachability> forced;
};

}  // namespace tarvex
