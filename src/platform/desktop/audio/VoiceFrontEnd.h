#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvex {

// What cleans the microphone's 16 kHz audio before a recogniser hears it, in
// 10 ms frames: the app's own speech (what the speakers were given)
// cancelled from the echo, mains hum filtered, and the room's steady noise
// taken out for when the room is loud.
class NoiseProcessor {
public:
    static constexpr std::size_t FrameSamples = 160;
    struct Result {
        bool voice = false;                                   // the library's own detector heard a voice
        std::array<std::int16_t, FrameSamples> suppressed{};  // the frame without the room's steady noise
    };

    virtual ~NoiseProcessor() = default;
    // One frame of the microphone, its echo cancelled and filtered in place.
    virtual Result Process(std::span<std::int16_t, FrameSamples> frame) = 0;
    // One frame of what the speakers play at the time of the next
    // microphone frame, for the echo canceller; silence where none is given.
    virtual void Played(std::span<const std::int16_t, FrameSamples> frame) = 0;
};

enum class NoiseProcessing { None, WebRtc, Speex };
std::string_view NoiseProcessingName(NoiseProcessing kind);
std::optional<NoiseProcessing> NoiseProcessingNamed(std::string_view name);

// Throws std::runtime_error when the library refuses its settings.
std::unique_ptr<NoiseProcessor> MakeNoiseProcessor(NoiseProcessing kind);

// Tells voice from the room in cleaned frames: a frame is voice when the
// library's detector says so and it stands clearly above the room's level,
// which it learns as it goes, as the median of the room's recent frames: a
// radio's talk or a machine that runs on becomes the room and a voice over
// it still stands out, while the words of a command raise it a little.
// It also learns how loud the voice is, to tell how far it stands above the room.
class RoomLevel {
public:
    // Whether the frame (its energy in dB) is voice.
    bool Voice(double frameDb, bool libraryVoice);
    // How far the voice heard so far stands above the room.
    double VoiceAboveRoom() const { return voiceLevel - level; }

    static double FrameDb(std::span<const std::int16_t> frame);

private:
    double level = 0;
    double voiceLevel = 0;
    bool learned = false;
};

// The noise front end as a recogniser uses it: audio in pieces of any size,
// cleaned in whole frames, each with the voice decision. Keeps what does not
// fill a frame for the next piece. The steady noise is taken out only while
// the room is loud against the voice: in a quieter room the suppressor's
// traces cost more words than the noise does (bench/glasses, bench/speech).
class VoiceFrontEnd {
public:
    struct Cleaned {
        std::vector<std::int16_t> samples;  // whole frames
        std::vector<bool> voice;            // one per frame
    };

    explicit VoiceFrontEnd(std::unique_ptr<NoiseProcessor> processor) : processor(std::move(processor)) {}

    Cleaned Clean(std::span<const std::int16_t> samples);
    // What the speakers play from now on, in step with the microphone's
    // audio still to come: each frame given here goes beside one frame cleaned.
    void Played(std::span<const std::int16_t> samples);
    // Forgets a piece in progress, as when the microphone was taken away.
    void Drop() { pending.clear(); }

private:
    std::unique_ptr<NoiseProcessor> processor;
    RoomLevel room;
    std::vector<std::int16_t> pending;
    std::vector<std::int16_t> played;  // the echo's reference, frames ahead
    bool suppressing = false;
    std::uint32_t dither = 1;  // the hiss's generator
};

}  // namespace tarvex
