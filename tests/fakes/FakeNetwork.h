/*
 * Reports the reachability the test stored in `now`, LocalNetwork to begin with.
 */
#pragma once

#include "platform/Network.h"

namespace tarvex {

class FakeNetwork final : public Network {
public:
    Reachability Current() override { return now; }

    Reachability now = Reachability::LocalNetwork;
};

}  // namespace tarvex
