#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/GlassesVoice.h"

namespace tarvex {

// A voice-command service that records what the app told it. Deliver may be
// called from any thread, as the service's own thread would.
class FakeGlassesVoice final : public GlassesVoice {
public:
    void Start(std::string_view object, std::string_view method) override {
        objectName = object;
        methodName = method;
        ++starts;
    }
    void SetCommands(const std::vector<std::string>& commands) override { handedOver.push_back(commands); }
    void Offer(const GlassesOffer& offer) override {
        lastOffer = offer;
        SetCommands(offer.phrases);
    }
    void Restore() override { ++restores; }
    bool Dictate() override { return false; }
    bool Speak(std::string_view) override { return false; }

    std::vector<GlassesMessage> TakeMessages() override {
        std::lock_guard lock(mutex);
        return std::exchange(waiting, {});
    }

    void Deliver(std::string method, std::string argument) {
        std::lock_guard lock(mutex);
        waiting.push_back({std::move(method), std::move(argument)});
    }
    // A recognised phrase, sent to the entry point the app named at start-up.
    void Hear(std::string phrase) { Deliver(methodName, std::move(phrase)); }

    std::string objectName;
    std::string methodName;
    GlassesOffer lastOffer;
    int starts = 0;
    int restores = 0;
    std::vector<std::vector<std::string>> handedOver;  // every SetCommands, in order

private:
    std::mutex mutex;
    std::vector<GlassesMessage> waiting;
};

}  // namespace tarvex
