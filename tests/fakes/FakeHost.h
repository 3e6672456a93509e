/*
 * Counts the requests made to the host, so a test can check them.
 */
#pragma once

#include "platform/Host.h"

namespace tarvex {

class FakeHost final : public Host {
public:
    void KeepScreenAwake() override { ++keepAwakeCalls; }
    void Quit() override { ++quitCalls; }

    int keepAwakeCalls = 0;
    int quitCalls = 0;
};

}  // namespace tarvex
