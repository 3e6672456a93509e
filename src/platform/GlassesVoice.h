#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// One call the glasses' voice-command service makes on the app: the entry
// point it names ("OnGlassesCommand", "OnGlassesCommandDictation",
// "OnGlassesCommandDictationError") and its one string argument.
struct GlassesMessage {
    std::string method;
    std::string argument;

    bool operator==(const GlassesMessage&) const = default;
};

// A screen's phrases as the app offers them to the glasses. `names` are those
// of the phrases that name a thing (a machine on the picker) rather than work
// the app, `positions` those that choose one by its place ("Select three"),
// and `elsewhere` what the app's other screens offer: a service that
// can tell how clearly a phrase was said acts on a name only when it was said
// clearly and not like one of the other phrases.
struct GlassesOffer {
    std::vector<std::string> phrases;
    std::vector<std::string> names;
    std::vector<std::string> positions;  // of the phrases, those that choose a name by its place
    std::vector<std::string> elsewhere;

    bool operator==(const GlassesOffer&) const = default;
};

// The glasses' voice-command service. It recognises the phrases it was last
// given and calls the app's entry points by name. Its own threads never reach
// the app: what it heard waits in the adapter until the app's frame tick
// takes it on the main thread. Every call comes from the main thread.
class GlassesVoice {
public:
    virtual ~GlassesVoice() = default;

    // Tells the service which object receives recognised phrases, and through
    // which entry point.
    virtual void Start(std::string_view objectName, std::string_view methodName) = 0;
    // The phrases valid from now on, replacing those given before.
    virtual void SetCommands(const std::vector<std::string>& commands) = 0;
    // The same, telling names apart; a service that cannot takes the phrases alone.
    virtual void Offer(const GlassesOffer& offer) { SetCommands(offer.phrases); }
    // Gives the glasses back their own voice commands.
    virtual void Restore() = 0;
    // Starts the glasses' own dictation; false when there is none.
    virtual bool Dictate() = 0;
    // Speaks through the glasses; false when they cannot.
    virtual bool Speak(std::string_view text) = 0;

    // The calls that arrived since the last time, oldest first.
    virtual std::vector<GlassesMessage> TakeMessages() = 0;
};

}  // namespace tarvex
