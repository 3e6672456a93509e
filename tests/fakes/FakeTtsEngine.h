#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TtsEngine.h"

namespace tarvex {

// A text-to-speech engine that records every call. Setting one of the fail
// texts makes the matching call throw std::runtime_error with that text.
class FakeTtsEngine final : public TtsEngine {
public:
    struct Call {
        std::string name;  // "Init", "Speak", "Stop" or "Shutdown"
        std::string text{};
        TtsQueueMode mode = TtsQueueMode::Flush;
        std::string utteranceId{};

        bool operator==(const Call&) const = default;
    };

    void Init(std::function<void(int status)> done) override {
        Record({"Init"}, failInit);
        onInit = std::move(done);
    }
    int Speak(std::string_view text, TtsQueueMode mode, std::string_view utteranceId) override {
        Record({"Speak", std::string(text), mode, std::string(utteranceId)}, failSpeak);
        return TtsSuccess;
    }
    int Stop() override {
        Record({"Stop"}, failStop);
        return TtsSuccess;
    }
    void Shutdown() override { Record({"Shutdown"}, failShutdown); }
    bool IsSpeaking() override { return speaking; }
    bool Audible() override { return audible; }

    // Reports the end of initialisation as the engine's own thread would.
    void FinishInit(int status) {
        if (onInit) onInit(status);
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& c : calls) names.push_back(c.name);
        return names;
    }

    std::vector<Call> calls;
    std::function<void(int)> onInit;
    std::string failInit, failSpeak, failStop, failShutdown;
    bool speaking = false;
    bool audible = true;

private:
    void Record(Call call, const std::string& failure) {
        calls.push_back(std::move(call));
        if (!failure.empty()) throw std::runtime_error(failure);
    }
};

}  // namespace tarvex
