#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/GlassesVoice.h"
#include "platform/TtsEngine.h"

namespace tarvex {

// The glasses' voice commands in the browser, behaving as the desktop's
// service does: the desktop's command spotter and grammar run in the
// listening worker (tarvex-listen.*) and hear the microphone without pause,
// from an AudioWorklet at 16 kHz, for the phrases the app handed over last;
// the microphone opens once the worker has its model and the first screen's
// phrases. On the machine picker a machine is chosen only when its name was
// said clearly, and the other screens' phrases are heard as themselves and
// never act. While an answer is read aloud only "Stop" is listened for; while
// a dictation turn runs nothing is heard. A microphone the browser refuses,
// or a model that does not load, reaches the app as the desktop's
// "cannot listen" call, with the reason in words.
class WorkerGlassesVoice final : public GlassesVoice {
public:
    // `speech` must outlive the service: while it sounds, only "Stop" is heard.
    explicit WorkerGlassesVoice(TtsEngine& speech) : speech(speech) {}
    ~WorkerGlassesVoice() override;
    WorkerGlassesVoice(const WorkerGlassesVoice&) = delete;
    WorkerGlassesVoice& operator=(const WorkerGlassesVoice&) = delete;

    void Start(std::string_view objectName, std::string_view methodName) override;
    void SetCommands(const std::vector<std::string>& commands) override;
    void Offer(const GlassesOffer& offer) override;
    void Restore() override {}
    bool Dictate() override { return false; }
    bool Speak(std::string_view) override { return false; }
    std::vector<GlassesMessage> TakeMessages() override;

    // From the page: a phrase heard, or why the commands cannot listen.
    void OnEvent(bool unavailable, std::string text);

private:
    void Send(bool drop);

    TtsEngine& speech;
    std::string commandEntry = "OnGlassesCommand";
    GlassesOffer offer;
    bool handedOver = false;  // the worker has a list
    bool reading = false;     // the app's voice sounded when the list was last sent
    std::vector<GlassesMessage> heard;
};

}  // namespace tarvex
