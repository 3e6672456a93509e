#pragma once

#include <algorithm>

#include "platform/desktop/system/InterfaceNetwork.h"

namespace tarvex {

// What the loop knows after a frame about when the next one is needed.
struct FrameNeeds {
    double now = 0;        // the app clock at the frame
    double scheduler = 0;  // the scheduler's next due time, on the app clock
    double screen = 0;     // seconds until the screen changes by itself
    double others = 0;     // until something else the frame reads changes by itself (speech that ends)
};

// Whatever the app reads off the clock without saying when it will change
// (the network's interfaces, chiefly) is looked at again this often at least:
// as often as the interfaces are scanned again.
inline constexpr double LongestSleep = InterfaceNetwork::RescanAfter;

// Seconds from the frame to the next one; 0 for the next at the frame rate.
// Input and the work of other threads wake the loop before.
inline double SecondsToNextFrame(const FrameNeeds& needs) {
    return std::max(0.0, std::min({needs.scheduler - needs.now, needs.screen, needs.others, LongestSleep}));
}

}  // namespace tarvex
