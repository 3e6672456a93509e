#pragma once

#include <string>

namespace tarvex {

// SDL's audio subsystem, up only while a microphone or speaker is wanted.
// While it is up, SDL's ALSA backend looks for new cards every few seconds
// (on a machine without sound, some sixty failed opens a go), so an idle app
// must not keep it up. Holds are counted; the last release stops it. Both may
// come from any thread: SDL's own subsystem counting is not thread-safe.
//
// HoldSdlAudio is false, with SDL's reason in `problem`, when there is no
// sound at all; nothing is then held. ReleaseSdlAudio waits for SDL's
// hot-plug thread to notice (up to a tenth of a second), so call it off the
// main thread where that matters. ALSA's own complaints (nine lines on a
// machine without a sound card) are kept off stderr: the caller reports the
// one reason instead.
bool HoldSdlAudio(std::string& problem);
void ReleaseSdlAudio();
// Whether anything holds it, so SDL is searching for cards.
bool SdlAudioHeld();

}  // namespace tarvex
