#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "AppFixture.h"

namespace tarvex {

// The controller started and connected, at 10 s on the app clock, with the
// test playing the recognition service. What the recognizer delivers reaches
// the app at the next frame, as on the device.
class TalkTest : public AppTest {
protected:
    // An exact binary fraction, so "just after" a limit stays just after it.
    static constexpr double JustAfter = 1.0 / 1024;

    void SetUp() override {
        StartConnected();
        FrameAt(10.0);
    }

    void Hear(std::string text) {
        recognizer.DeliverResults(TranscriptBundle({std::move(text)}));
        HandOver();
    }
    void ShowPartial(std::string text) {
        recognizer.DeliverPartial(TranscriptBundle({std::move(text)}));
        HandOver();
    }
    void Fail(std::int32_t code) {
        recognizer.DeliverError(code);
        HandOver();
    }
    // One frame at the current time, once the recognizer's thread is idle.
    void HandOver() {
        recognizer.Flush();
        Frame(0.0);
    }

    // How often the recognizer was asked for a call, by its Android name.
    long Count(const std::string& call) {
        recognizer.Flush();
        const auto calls = recognizer.Calls();
        return std::count(calls.begin(), calls.end(), call);
    }
    long Turns() { return Count("startListening"); }

    std::string AskedText() {
        const auto asks = To("/api/ask");
        return asks.empty() ? "<nothing sent>" : FieldOf(asks.back()->request, "text");
    }
};

}  // namespace tarvex
