/*
 * Splits the queued keyboard input into per-frame runs, taking from the front until an input would
 * break the run.
 */
#include "platform/desktop/gui/KeyQueue.h"

#include <algorithm>

namespace tarvex {

std::vector<KeyInput> KeyQueue::TakeFrame() {
    std::vector<KeyInput> frame;
    std::vector<int> changed;
    bool pressed = false;
    while (!waiting.empty()) {
        const KeyInput& next = waiting.front();
        if (next.kind == KeyInput::Kind::Text) {
            if (pressed) break;
        } else {
            // Down A, Up A, Down B takes two frames: Up A repeats key A and stops the first.
            if (std::find(changed.begin(), changed.end(), next.key) != changed.end()) break;
            if (next.kind == KeyInput::Kind::Down && pressed) break;
            changed.push_back(next.key);
            pressed = pressed || next.kind == KeyInput::Kind::Down;
        }
        frame.push_back(std::move(waiting.front()));
        waiting.pop_front();
    }
    return frame;
}

}  // namespace tarvex
