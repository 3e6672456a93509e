#pragma once

#include "platform/GlassesVoice.h"

namespace tarvex {

// Glasses without a voice-command service, and every phone: nothing is ever
// heard, so the app behaves as if no spoken command arrives.
class NoGlassesVoice final : public GlassesVoice {
public:
    void Start(std::string_view, std::string_view) override {}
    void SetCommands(const std::vector<std::string>&) override {}
    void Restore() override {}
    bool Dictate() override { return false; }
    bool Speak(std::string_view) override { return false; }
    std::vector<GlassesMessage> TakeMessages() override { return {}; }
};

}  // namespace tarvex
