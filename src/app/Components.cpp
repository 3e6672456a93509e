#include <memory>

#include "app/TarvexApp.h"
#include "device/CameraCapture.h"
#include "device/VoiceInput.h"
#include "device/VoiceOutput.h"
#include "platform/DiagnosticLog.h"

namespace tarvex {

// Speech output starts at once, before the first frame, as a component that
// the host has just attached would.
void TarvexApp::AttachComponents() {
    voice = std::make_unique<VoiceInput>(platform.recognizer, platform.permissions);
    speaker = std::make_unique<VoiceOutput>(platform.tts, platform.log);
    speaker->Start();
    cam = std::make_unique<CameraCapture>(platform.camera, platform.permissions, platform.gui);
}

// The components' own per-frame work. The recognizer and the glasses hand
// over what they heard here, so this runs ahead of the frame tick, whose
// dictation step then sees this frame's transcripts.
void TarvexApp::TickComponents() {
    if (voice) voice->Tick();
    TakeGlassesMessages();
}

void TarvexApp::StopSpeaking() {
    if (speaker) speaker->Stop();
}

void TarvexApp::StopListening() {
    if (voice) voice->Stop();
}

void TarvexApp::Speak(const std::string& text) {
    if (speaker) speaker->Speak(text);
}

// Without a sound output the engine still "reads" into nothing; offering Stop
// or Repeat then would promise something nobody hears.
bool TarvexApp::ReadingAloud() const { return speaker && speaker->Audible() && speaker->Speaking(); }

bool TarvexApp::CanRepeat() const { return !lastAnswer.empty() && speaker && speaker->Audible(); }

void TarvexApp::RepeatAnswer() {
    if (!lastAnswer.empty()) Speak(lastAnswer);
}

std::string TarvexApp::ReadAloudLabel() const {
    if (ReadingAloud()) return "Stop";
    return CanRepeat() ? "Repeat" : "";
}

void TarvexApp::ReadAloudButton() {
    if (ReadingAloud()) {
        StopSpeaking();
    } else {
        RepeatAnswer();
    }
}

// Once per run: an answer nobody hears is easy to miss on a screen glanced at.
void TarvexApp::SayIfSilent() {
    if (silentOutputSaid || (speaker && speaker->Audible())) return;
    silentOutputSaid = true;
    status += " - not read aloud: no sound output";
    platform.log.Warning("Speech output: no sound output, answers are not read aloud");
}

}  // namespace tarvex
