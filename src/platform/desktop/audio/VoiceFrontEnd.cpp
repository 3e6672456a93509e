#include "platform/desktop/audio/VoiceFrontEnd.h"

#include <algorithm>
#include <cmath>

namespace tarvex {
namespace {

// A voice must stand this far above the room's level. Chosen on the tuning
// half of bench/glasses: lower let a radio's loud words through as commands'
// beginnings, higher lost soft endings.
constexpr double VoiceAboveRoomDb = 7;
// Per frame, how far the level moves toward a louder or a quieter frame:
// equal steps settle on the median of the room's frames, so a room that
// is loud most of the time (a radio's talk, a machine that runs on) is loud,
// and a command's second of voice raises it by no more than 5 dB.
constexpr double StepDb = 0.05;
// Per voiced frame, how far the voice's level moves toward the frame's.
constexpr double VoiceRate = 0.02;
// The suppressor is on while the voice stands less than this above the room,
// and goes off a little above it, between words.
constexpr double SuppressBelowDb = 20;
constexpr double SuppressHysteresisDb = 2;
// The decoder's models of silence were trained on rooms with some noise: a
// room quieter than a faint hiss (about -67 dBFS), and the digital silence
// the suppressor leaves between words, made it lose whole commands ("select
// two" heard as nothing at all). So the decoder always hears that hiss, as
// a microphone gives it. Chosen on the tuning half of bench/glasses: in its
// quietest room 84.0% of commands were acted on without it, 87.5% with it;
// a louder hiss gained a little more but let more sentences act.
constexpr double HissRms = 15;
// Quieter than this (about -60 dBFS) is silence whatever the room: digital
// zeros and a microphone's own hiss.
constexpr double SilenceDb = 30;

class PassThrough final : public NoiseProcessor {
public:
    Result Process(std::span<std::int16_t, FrameSamples> frame) override {
        Result result{true, {}};
        std::copy(frame.begin(), frame.end(), result.suppressed.begin());
        return result;
    }
    void Played(std::span<const std::int16_t, FrameSamples>) override {}
};

}  // namespace

std::unique_ptr<NoiseProcessor> MakeWebRtcProcessor();
std::unique_ptr<NoiseProcessor> MakeSpeexProcessor();

std::string_view NoiseProcessingName(NoiseProcessing kind) {
    switch (kind) {
        case NoiseProcessing::None:
            return "none";
        case NoiseProcessing::WebRtc:
            return "webrtc";
        case NoiseProcessing::Speex:
            return "speex";
    }
    return "?";
}

std::optional<NoiseProcessing> NoiseProcessingNamed(std::string_view name) {
    for (NoiseProcessing kind : {NoiseProcessing::None, NoiseProcessing::WebRtc, NoiseProcessing::Speex})
        if (NoiseProcessingName(kind) == name) return kind;
    return std::nullopt;
}

std::unique_ptr<NoiseProcessor> MakeNoiseProcessor(NoiseProcessing kind) {
    switch (kind) {
        case NoiseProcessing::WebRtc:
            return MakeWebRtcProcessor();
        case NoiseProcessing::Speex:
            return MakeSpeexProcessor();
        case NoiseProcessing::None:
            break;
    }
    return std::make_unique<PassThrough>();
}

double RoomLevel::FrameDb(std::span<const std::int16_t> frame) {
    double power = 0;
    for (std::int16_t s : frame) power += static_cast<double>(s) * s;
    return 10 * std::log10(power / std::max<std::size_t>(frame.size(), 1) + 1.0);
}

bool RoomLevel::Voice(double frameDb, bool libraryVoice) {
    if (!learned) {
        level = frameDb;
        voiceLevel = frameDb + 2 * SuppressBelowDb;  // a voice well above the room, until one is heard
        learned = true;
    }
    const bool voice = libraryVoice && frameDb > SilenceDb && frameDb > level + VoiceAboveRoomDb;
    if (voice) voiceLevel += VoiceRate * (frameDb - voiceLevel);
    level += frameDb < level ? -std::min(StepDb, level - frameDb) : std::min(StepDb, frameDb - level);
    return voice;
}

VoiceFrontEnd::Cleaned VoiceFrontEnd::Clean(std::span<const std::int16_t> samples) {
    pending.insert(pending.end(), samples.begin(), samples.end());
    Cleaned out;
    const std::size_t frames = pending.size() / NoiseProcessor::FrameSamples;
    out.samples.assign(pending.begin(),
                       pending.begin() + static_cast<std::ptrdiff_t>(frames * NoiseProcessor::FrameSamples));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(out.samples.size()));
    static constexpr std::int16_t Quiet[NoiseProcessor::FrameSamples] = {};
    for (std::size_t f = 0; f < frames; ++f) {
        if (played.size() >= NoiseProcessor::FrameSamples) {
            processor->Played(std::span<const std::int16_t, NoiseProcessor::FrameSamples>(
                played.data(), NoiseProcessor::FrameSamples));
            played.erase(played.begin(), played.begin() + NoiseProcessor::FrameSamples);
        } else {
            processor->Played(
                std::span<const std::int16_t, NoiseProcessor::FrameSamples>(Quiet, NoiseProcessor::FrameSamples));
        }
        std::span<std::int16_t, NoiseProcessor::FrameSamples> frame(
            out.samples.data() + f * NoiseProcessor::FrameSamples, NoiseProcessor::FrameSamples);
        const NoiseProcessor::Result result = processor->Process(frame);
        const bool voice = room.Voice(RoomLevel::FrameDb(frame), result.voice);
        out.voice.push_back(voice);
        if (!voice) {
            const double above = room.VoiceAboveRoom();
            if (above < SuppressBelowDb) suppressing = true;
            if (above > SuppressBelowDb + SuppressHysteresisDb) suppressing = false;
        }
        for (std::size_t i = 0; i < NoiseProcessor::FrameSamples; ++i) {
            dither = dither * 1664525u + 1013904223u;
            const double uniform = static_cast<double>(dither >> 8) / 16777216.0 - 0.5;  // RMS 1/sqrt(12)
            const double heard = suppressing ? result.suppressed[i] : frame[i];
            frame[i] = static_cast<std::int16_t>(
                std::clamp<long>(std::lround(heard + uniform * std::sqrt(12.0) * HissRms), -32768, 32767));
        }
    }
    return out;
}

void VoiceFrontEnd::Played(std::span<const std::int16_t> samples) {
    played.insert(played.end(), samples.begin(), samples.end());
}

}  // namespace tarvex
