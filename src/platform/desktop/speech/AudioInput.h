#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace tarvex {

// The microphone for one listening turn: 16 kHz mono 16-bit samples.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Copies the next samples into out and returns how many. A live source waits
    // briefly for audio and may return 0; may throw AudioFailure.
    virtual std::size_t Read(std::span<std::int16_t> out) = 0;
    // How fast the reader should consume audio relative to real time; 0 when
    // the source keeps its own pace or none is wanted.
    virtual double Pace() const = 0;
};

// The audio device is missing or failed: Android's ERROR_AUDIO.
class AudioFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The microphone through SDL2 capture, which holds SDL's audio while it is
// open. Throws AudioFailure when no capture device opens.
std::unique_ptr<AudioInput> OpenMicrophone();

// Recorded audio heard as the microphone: the turns consume it in order, and
// once it has run out the microphone hears silence.
class RecordedAudio {
public:
    explicit RecordedAudio(std::vector<std::int16_t> samples) : samples(std::move(samples)) {}
    // Not thread-safe: one turn reads at a time.
    std::size_t Read(std::span<std::int16_t> out);

private:
    std::vector<std::int16_t> samples;
    std::size_t position = 0;
};

std::unique_ptr<AudioInput> OpenRecording(std::shared_ptr<RecordedAudio> audio, double speed);

}  // namespace tarvex
