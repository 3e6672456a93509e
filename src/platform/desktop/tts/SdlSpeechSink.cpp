#include "platform/desktop/tts/SdlSpeechSink.h"

#include <SDL.h>

#include <string>

#include "platform/desktop/audio/SdlAudio.h"

namespace tarvex {
namespace {

// Small device buffers, so a cut-off is heard within a few tens of
// milliseconds: the queue can be cleared, a buffer already handed over cannot.
constexpr Uint16 DeviceBufferFrames = 512;

}  // namespace

SdlSpeechSink::SdlSpeechSink(DiagnosticLog& log) : log(log) {}

SdlSpeechSink::~SdlSpeechSink() {
    std::lock_guard lock(mutex);
    CloseDevice();
    if (holding) ReleaseSdlAudio();
}

void SdlSpeechSink::Open(int rate) {
    std::lock_guard lock(mutex);
    sampleRate = rate;
}

void SdlSpeechSink::Prepare() {
    std::lock_guard lock(mutex);
    // Unplugged since the last speech: SDL stops the device and never restarts it.
    if (device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) CloseDevice();
    if (device != 0 || sampleRate == 0) return;
    std::string problem;
    if (!holding) holding = HoldSdlAudio(problem);
    if (holding) {
        SDL_AudioSpec want{};
        want.freq = sampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = DeviceBufferFrames;
        // SDL converts when the device wants another format or rate.
        device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device == 0) problem = SDL_GetError();
    }
    if (device != 0) {
        letGo = false;
        SDL_PauseAudioDevice(device, 0);
        return;
    }
    letGo = holding;
    if (!warned) log.Warning("Speech playback unavailable: " + problem);
    warned = true;
}

void SdlSpeechSink::Play(std::uint64_t utterance, std::span<const std::int16_t> samples) {
    std::lock_guard lock(mutex);
    if (device == 0 || utterance <= silencedUpTo) return;
    SDL_QueueAudio(device, samples.data(), static_cast<Uint32>(samples.size_bytes()));
}

// The synthesis thread lets go of a failed look here, where waiting for SDL's
// hot-plug thread to end holds up no frame; and without the lock, so a Stop
// pressed meanwhile does not wait for it either.
void SdlSpeechSink::Finish(std::uint64_t /*utterance*/) {
    {
        std::lock_guard lock(mutex);
        if (!letGo) return;
        holding = letGo = false;
    }
    ReleaseSdlAudio();
}

void SdlSpeechSink::Silence(std::uint64_t upTo) {
    std::lock_guard lock(mutex);
    if (upTo > silencedUpTo) silencedUpTo = upTo;
    // Only speech of the silenced utterances can be queued: later ones are
    // not synthesised before this returns.
    if (device != 0) SDL_ClearQueuedAudio(device);
}

void SdlSpeechSink::CloseDevice() {
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
}

bool SdlSpeechSink::HasDevice() const {
    std::lock_guard lock(mutex);
    return device != 0;
}

bool SdlSpeechSink::HoldsAudio() const {
    std::lock_guard lock(mutex);
    return holding;
}

std::uint32_t SdlSpeechSink::QueuedBytes() const {
    std::lock_guard lock(mutex);
    return device != 0 ? SDL_GetQueuedAudioSize(device) : 0;
}

}  // namespace tarvex
