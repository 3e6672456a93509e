#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/desktop/audio/VoiceFrontEnd.h"

namespace tarvex {
namespace {

constexpr std::size_t Frame = NoiseProcessor::FrameSamples;

// A processor that cleans nothing, says every frame is voice and notes what
// the speakers played beside each microphone frame.
class RecordingProcessor final : public NoiseProcessor {
public:
    explicit RecordingProcessor(std::vector<std::pair<std::int16_t, std::int16_t>>& pairs) : pairs(pairs) {}
    Result Process(std::span<std::int16_t, FrameSamples> frame) override {
        pairs.emplace_back(frame[0], played);
        Result result{true, {}};
        std::copy(frame.begin(), frame.end(), result.suppressed.begin());
        return result;
    }
    void Played(std::span<const std::int16_t, FrameSamples> frame) override { played = frame[0]; }

private:
    std::vector<std::pair<std::int16_t, std::int16_t>>& pairs;
    std::int16_t played = 0;
};

// Frame f of a tone whose every sample is f + 1, so a frame is known by its first sample.
std::vector<std::int16_t> Numbered(std::size_t frames) {
    std::vector<std::int16_t> audio;
    for (std::size_t f = 0; f < frames; ++f) audio.insert(audio.end(), Frame, static_cast<std::int16_t>(f + 1));
    return audio;
}

// The echo canceller can only take out what it is given beside the very
// frame the echo is in: frames handed over in pieces of any size must meet
// their speakers' frames in order, and the speakers' silence where none was given.
TEST(VoiceFrontEnd, CleansWholeFramesBesideWhatThePlayersPlayedThen) {
    std::vector<std::pair<std::int16_t, std::int16_t>> pairs;
    VoiceFrontEnd frontEnd(std::make_unique<RecordingProcessor>(pairs));
    const std::vector<std::int16_t> mic = Numbered(5);
    std::vector<std::int16_t> played = Numbered(3);
    for (auto& s : played) s = static_cast<std::int16_t>(s * 100);
    frontEnd.Played(played);
    std::size_t cleaned = 0;
    for (std::size_t at = 0, piece = 7; at < mic.size(); at += piece, piece = piece * 3 % 511 + 1) {
        const auto out = frontEnd.Clean(std::span(mic).subspan(at, std::min(piece, mic.size() - at)));
        EXPECT_EQ(out.samples.size(), out.voice.size() * Frame);
        cleaned += out.samples.size();
    }
    EXPECT_EQ(cleaned, mic.size());
    const std::vector<std::pair<std::int16_t, std::int16_t>> expected = {{1, 100}, {2, 200}, {3, 300}, {4, 0}, {5, 0}};
    EXPECT_EQ(pairs, expected);
}

std::vector<std::int16_t> Tone(double rms, std::size_t frames, double hz = 440) {
    std::vector<std::int16_t> audio(frames * Frame);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<std::int16_t>(rms * std::sqrt(2.0) * std::sin(2 * std::numbers::pi * hz * i / 16000));
    return audio;
}

std::size_t VoicedFrames(RoomLevel& room, const std::vector<std::int16_t>& audio) {
    std::size_t voiced = 0;
    for (std::size_t at = 0; at < audio.size(); at += Frame)
        voiced += room.Voice(RoomLevel::FrameDb(std::span(audio).subspan(at, Frame)), true);
    return voiced;
}

// The room's level is what it sounds like most of the time: a machine that
// runs on or a radio that talks with short pauses is the room, and a voice is
// what stands clearly above it. Levels in RMS of 16-bit samples.
struct RoomCase {
    const char* name;
    double quietRms, loudRms;  // each second of the room: 0.8 s loud, then 0.2 s quiet
    double voiceRms;
    bool heard;
};

class RoomLevelTest : public testing::TestWithParam<RoomCase> {};

TEST_P(RoomLevelTest, AVoiceIsWhatStandsAboveTheRoom) {
    const RoomCase& c = GetParam();
    RoomLevel room;
    std::size_t roomVoiced = 0;
    for (int second = 0; second < 10; ++second) {
        const std::size_t loud = VoicedFrames(room, Tone(c.loudRms, 80, 150));
        if (second > 0) roomVoiced += loud;  // once the room is learned
        roomVoiced += VoicedFrames(room, Tone(c.quietRms, 20, 150));
    }
    EXPECT_EQ(roomVoiced, 0u) << "the room itself is no voice";
    const std::size_t voiced = VoicedFrames(room, Tone(c.voiceRms, 60));
    if (c.heard) {
        EXPECT_GE(voiced, 55u);
    } else {
        EXPECT_EQ(voiced, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, RoomLevelTest,
                         testing::Values(RoomCase{"SteadyHumAndAVoiceOverIt", 300, 300, 1500, true},
                                         RoomCase{"SteadyHumAndAWhisperUnderIt", 300, 300, 400, false},
                                         RoomCase{"TalkingRadioAndAVoiceOverIt", 30, 1000, 5000, true},
                                         RoomCase{"TalkingRadioAndAVoiceAsLoud", 30, 1000, 1000, false},
                                         RoomCase{"NearSilenceIsNoVoice", 1, 1, 20, false}),
                         [](const testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvex
