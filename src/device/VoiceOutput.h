#pragma once

#include <string>
#include <string_view>

#include "device/Pronounce.h"
#include "platform/DiagnosticLog.h"
#include "platform/TtsEngine.h"

namespace tarvex {

// Reads the service's answers aloud. It has an engine from a successful
// start-up until destruction; without one every call does nothing. Whether
// the engine has finished initialising or is speaking is not tracked: a Speak
// before it is ready goes to the engine unchanged. Main thread only.
class VoiceOutput {
public:
    VoiceOutput(TtsEngine& engine, DiagnosticLog& log);
    ~VoiceOutput();  // shuts the engine down
    VoiceOutput(const VoiceOutput&) = delete;
    VoiceOutput& operator=(const VoiceOutput&) = delete;

    // Start-up step, once before the first frame: creates the engine.
    void Start();

    // Speaks the text after the pronunciation rewrite, cutting off whatever
    // is being spoken. Empty text changes nothing, not even speech in progress.
    void Speak(std::string_view text);

    // Silences speech output at once.
    void Stop();

    // The pronunciation rewrite that Speak applies.
    std::string ForSpeech(std::string_view text) const { return pronounce.ForSpeech(text); }

    bool HasEngine() const { return tts != nullptr; }
    // An answer is being read aloud (or is about to be).
    bool Speaking() const;
    // What is spoken can be heard: there is an engine and a sound output.
    bool Audible() const;

private:
    TtsEngine& engine;
    DiagnosticLog& log;
    Pronouncer pronounce;
    TtsEngine* tts = nullptr;  // set once the engine was created
};

}  // namespace tarvex
