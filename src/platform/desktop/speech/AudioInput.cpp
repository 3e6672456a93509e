/*
 * Supplies the 16 kHz samples of a listening turn from one of two sources behind the same
 * interface. A live source captures through SDL and returns whatever has queued up, possibly
 * nothing. A recorded one hands out a shared buffer whose read position outlives the turn, so the
 * next turn continues where the last stopped.
 */
#include "platform/desktop/speech/AudioInput.h"

#include <SDL.h>

#include <algorithm>
#include <string>

#include "platform/desktop/audio/SdlAudio.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {

namespace {

// SDL's audio is held only while the microphone is open, so it is looked
// for when listening starts and not while the app sits idle.
class Microphone final : public AudioInput {
public:
    Microphone() {
        std::string problem;
        if (!HoldSdlAudio(problem)) throw AudioFailure("no audio: " + problem);
        SDL_AudioSpec want{};
        want.freq = SpeechSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts whatever the device gives to this format.
        device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (device == 0) {
            const std::string problem = SDL_GetError();
            // The destructor does not run when a constructor throws, so the hold is given back
            // here, after SDL's error text has been copied.
            ReleaseSdlAudio();
            throw AudioFailure("no microphone: " + problem);
        }
        // SDL opens devices paused; nothing is captured until this call.
        SDL_PauseAudioDevice(device, 0);
    }
    ~Microphone() override {
        SDL_CloseAudioDevice(device);
        ReleaseSdlAudio();
    }

    std::size_t Read(std::span<std::int16_t> out) override {
        if (SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) throw AudioFailure("the microphone stopped");
        const Uint32 got = SDL_DequeueAudio(device, out.data(), static_cast<Uint32>(out.size_bytes()));
        // Keeps a caller that loops on empty reads from spinning.
        if (got == 0) SDL_Delay(10);
        return got / sizeof(std::int16_t);
    }
    double Pace() const override { return 0.0; }

private:
    SDL_AudioDeviceID device = 0;
};

class Recording final : public AudioInput {
public:
    Recording(std::shared_ptr<RecordedAudio> audio, double speed) : audio(std::move(audio)), speed(speed) {}
    std::size_t Read(std::span<std::int16_t> out) override { return audio->Read(out); }
    double Pace() const override { return speed; }

private:
    std::shared_ptr<RecordedAudio> audio;
    double speed;
};

}  // namespace

std::unique_ptr<AudioInput> OpenMicrophone() { return std::make_unique<Microphone>(); }

std::size_t RecordedAudio::Read(std::span<std::int16_t> out) {
    const std::size_t left = samples.size() - position;
    const std::size_t n = std::min(left, out.size());
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(position), n, out.begin());
    // With 100 samples left and room for 512, 412 zeros follow and 512 is returned, so the reader
    // still counts silence towards its time-outs.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::int16_t{0});
    position += n;
    return out.size();
}

std::unique_ptr<AudioInput> OpenRecording(std::shared_ptr<RecordedAudio> audio, double speed) {
    return std::make_unique<Recording>(std::move(audio), speed);
}

}  // namespace tarvex
