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
    if (device != 0) SDL_CloseAudioDevice(device);
}

void SdlSpeechSink::Open(int sampleRate) {
    std::lock_guard lock(mutex);
    if (device != 0) return;
    std::string problem;
    audioStarted = audioStarted || StartSdlAudio(problem);
    if (audioStarted) {
        SDL_AudioSpec want{};
        want.freq = sampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = DeviceBufferFrames;
        // SDL converts when the device wants another format or rate.
        device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    if (device == 0) {
        log.Warning("Speech playback unavailable: " + (audioStarted ? std::string(SDL_GetError()) : problem));
        return;
    }
    SDL_PauseAudioDevice(device, 0);
}

void SdlSpeechSink::Play(std::uint64_t utterance, std::span<const std::int16_t> samples) {
    std::lock_guard lock(mutex);
    if (device == 0 || utterance <= silencedUpTo) return;
    SDL_QueueAudio(device, samples.data(), static_cast<Uint32>(samples.size_bytes()));
}

void SdlSpeechSink::Silence(std::uint64_t upTo) {
    std::lock_guard lock(mutex);
    if (upTo > silencedUpTo) silencedUpTo = upTo;
    // Only speech of the silenced utterances can be queued: later ones are
    // not synthesised before this returns.
    if (device != 0) SDL_ClearQueuedAudio(device);
}

bool SdlSpeechSink::HasDevice() const {
    std::lock_guard lock(mutex);
    return device != 0;
}

std::uint32_t SdlSpeechSink::QueuedBytes() const {
    std::lock_guard lock(mutex);
    return device != 0 ? SDL_GetQueuedAudioSize(device) : 0;
}

}  // namespace tarvex
