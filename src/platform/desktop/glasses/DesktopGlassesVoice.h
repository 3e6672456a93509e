#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/GlassesVoice.h"
#include "platform/desktop/glasses/CommandSpotter.h"
#include "platform/desktop/glasses/GlassesOptions.h"

namespace tarvex {

class MicrophoneUse;

// A voice-command service for the desktop: one thread listens without pause
// to the microphone (or a recording), recognises only the phrases the app
// handed over last, and leaves what it heard for the app's frame to take.
// While `use` says dictation has the microphone it hears nothing; a recording
// stands still meanwhile, as if it had been made with the service listening.
// What the app says aloud is taken out of the microphone's sound by the
// noise front end's echo canceller, with `use`'s record of what played.
class DesktopGlassesVoice final : public GlassesVoice {
public:
    // `use` must outlive the service.
    DesktopGlassesVoice(GlassesOptions options, std::string modelDir, MicrophoneUse& use);
    ~DesktopGlassesVoice() override;
    DesktopGlassesVoice(const DesktopGlassesVoice&) = delete;
    DesktopGlassesVoice& operator=(const DesktopGlassesVoice&) = delete;

    // Starts listening, once.
    void Start(std::string_view objectName, std::string_view methodName) override;
    void SetCommands(const std::vector<std::string>& commands) override;
    void Offer(const GlassesOffer& offer) override;
    void Restore() override {}
    bool Dictate() override { return false; }
    bool Speak(std::string_view) override { return false; }
    std::vector<GlassesMessage> TakeMessages() override;
    // Called from the listening thread when a message is left to take; set before Start.
    void WhenHeard(std::function<void()> call) { onHeard = std::move(call); }

    // Blocks until the recording was heard to its end (or the service
    // stopped); false after `limit`. For tests and demonstrations.
    bool WaitUntilHeardAll(std::chrono::milliseconds limit);

private:
    void Work();
    void Listen();
    void Post(std::string phrase);
    void Unavailable(std::string reason);

    GlassesOptions options;
    std::string modelDir;
    MicrophoneUse& use;

    std::mutex mutex;
    std::condition_variable wake;
    std::string commandEntry;
    std::optional<GlassesOffer> newCommands;  // handed over, not yet listened for
    std::vector<GlassesMessage> heard;
    std::function<void()> onHeard;
    bool quitting = false;
    bool finished = false;  // the recording was heard to its end, or listening failed
    std::thread worker;
};

}  // namespace tarvex
