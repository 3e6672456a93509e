#pragma once

#include <functional>
#include <utility>

#include "platform/Host.h"

namespace tarvex {

// The host side a desktop main loop needs: quitting sets a flag the loop reads
// after the frame; keeping the screen awake is handed to the window, if any.
class LoopHost final : public Host {
public:
    explicit LoopHost(std::function<void()> keepAwake = {}) : keepAwake(std::move(keepAwake)) {}

    void KeepScreenAwake() override {
        if (keepAwake) keepAwake();
    }
    void Quit() override { quitRequested = true; }
    bool QuitRequested() const { return quitRequested; }

private:
    std::function<void()> keepAwake;
    bool quitRequested = false;
};

}  // namespace tarvex
