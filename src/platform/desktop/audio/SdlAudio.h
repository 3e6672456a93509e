#pragma once

#include <string>

namespace tarvex {

// Starts SDL's audio subsystem for a microphone or a speaker; false, with
// SDL's reason in `problem`, when there is no sound at all. Call it on the
// thread that makes the platform objects: SDL's subsystem counting is not
// thread-safe.
//
// There is no matching stop. Stopping waits for SDL's device hot-plug thread
// to notice (up to a tenth of a second, on every exit), and the process's end
// stops it anyway. ALSA's own complaints (nine lines on a machine without a
// sound card) are kept off stderr: the caller reports the one reason instead.
bool StartSdlAudio(std::string& problem);

}  // namespace tarvex
