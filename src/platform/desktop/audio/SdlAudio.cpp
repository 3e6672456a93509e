#include "platform/desktop/audio/SdlAudio.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

namespace tarvex {
namespace {

void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool StartSdlAudio(std::string& problem) {
    // SDL loads the same libasound, so the handler set here is the one it uses.
    snd_lib_error_set_handler(&IgnoreAlsa);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    problem = SDL_GetError();
    return false;
}

}  // namespace tarvex
