#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/GlassesVoice.h"

namespace tarvex {

// The glasses the app talks to: the real service, with a script's phrases
// and dictations added to what it hears. It also keeps the phrase list last
// handed over, which is the list valid on the screen now showing.
class ScriptedGlasses final : public GlassesVoice {
public:
    explicit ScriptedGlasses(GlassesVoice& real) : real(real) {}

    void Start(std::string_view objectName, std::string_view methodName) override {
        commandEntry = methodName;
        real.Start(objectName, methodName);
    }
    void SetCommands(const std::vector<std::string>& list) override {
        commands = list;
        real.SetCommands(list);
    }
    void Offer(const GlassesOffer& offer) override {
        commands = offer.phrases;
        real.Offer(offer);
    }
    void Restore() override { real.Restore(); }
    bool Dictate() override { return real.Dictate(); }
    bool Speak(std::string_view text) override { return real.Speak(text); }

    std::vector<GlassesMessage> TakeMessages() override {
        std::vector<GlassesMessage> messages = real.TakeMessages();
        for (GlassesMessage& m : scripted) messages.push_back(std::move(m));
        scripted.clear();
        return messages;
    }

    // As the service calls the app: a recognised phrase, dictated text, a failed dictation.
    void Say(std::string phrase) { scripted.push_back({commandEntry, std::move(phrase)}); }
    void Dictated(std::string text) { scripted.push_back({"OnGlassesCommandDictation", std::move(text)}); }
    void DictationFailed() { scripted.push_back({"OnGlassesCommandDictationError", "dictation failed"}); }
    // The app has taken everything the script gave.
    bool Delivered() const { return scripted.empty(); }

    // The phrases last handed over, as the app published them.
    const std::vector<std::string>& Commands() const { return commands; }

private:
    GlassesVoice& real;
    std::string commandEntry = "OnGlassesCommand";
    std::vector<GlassesMessage> scripted;
    std::vector<std::string> commands;
};

}  // namespace tarvex
