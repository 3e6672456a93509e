#include "platform/desktop/audio/SdlAudio.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <mutex>

namespace tarvex {
namespace {

void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}

// SDL's subsystem count is process-wide state of its own; this lock only
// keeps two threads from changing it at once.
std::mutex& SubsystemLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

bool HoldSdlAudio(std::string& problem) {
    std::lock_guard lock(SubsystemLock());
    // SDL loads the same libasound, so the handler set here is the one it uses.
    snd_lib_error_set_handler(&IgnoreAlsa);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    problem = SDL_GetError();
    // SDL keeps its error text in storage of the calling thread, which only
    // SDL's own threads free when they end; a recognizer's thread would leak it.
    SDL_TLSCleanup();
    return false;
}

void ReleaseSdlAudio() {
    std::lock_guard lock(SubsystemLock());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_TLSCleanup();
}

bool SdlAudioHeld() {
    std::lock_guard lock(SubsystemLock());
    return SDL_WasInit(SDL_INIT_AUDIO) != 0;
}

}  // namespace tarvex
