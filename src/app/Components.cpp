#include "app/TarvexApp.h"
#include "device/VoiceInput.h"
#include "device/VoiceOutput.h"
#include "platform/Keyboard.h"

namespace tarvex {

// The camera cannot be made while its type is only declared, so there is
// nothing to release yet; its body becomes `delete object;` with its header.
void Release::operator()(VoiceInput* object) const noexcept { delete object; }
void Release::operator()(VoiceOutput* object) const noexcept { delete object; }
void Release::operator()(CameraCapture*) const noexcept {}
void Release::operator()(KeyboardHandle* object) const noexcept { delete object; }

// Speech output starts at once, before the first frame, as a component that
// the host has just attached would.
void TarvexApp::AttachComponents() {
    voice = Owned<VoiceInput>(new VoiceInput(platform.recognizer, platform.permissions));
    speaker = Owned<VoiceOutput>(new VoiceOutput(platform.tts, platform.log));
    speaker->Start();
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

}  // namespace tarvex
