/*
 * Checks WAV writing and reading, the sink that writes speech to a WAV file, and the resampler.
 * The file cases share a fixture that hands out per-process temporary paths and deletes them
 * afterwards. The resampler cases work in memory on generated sine tones, whose ideal result can
 * be computed directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "platform/desktop/audio/Resample.h"
#include "platform/desktop/tts/WavFile.h"

namespace tarvex {
namespace {

using testing::ElementsAre;

class WavAudioTest : public testing::Test {
protected:
    std::filesystem::path Temp(const std::string& name) const {
        return std::filesystem::path(testing::TempDir()) / (std::to_string(getpid()) + "-" + name);
    }
    // Runs after a failed assertion too, so files are removed either way; a path that was never
    // written is no error for `remove`.
    void TearDown() override {
        for (const auto& p : made) std::filesystem::remove(p);
    }
    // Registers the path for removal before the file exists. Use Temp alone for paths that are
    // never meant to be created.
    std::filesystem::path Made(const std::string& name) { return made.emplace_back(Temp(name)); }

    std::vector<std::filesystem::path> made;
};

PcmAudio Tone(double hertz, int rate, double seconds, double amplitude = 10000.0) {
    PcmAudio audio{rate, {}};
    const auto count = static_cast<std::size_t>(seconds * rate);
    for (std::size_t n = 0; n < count; ++n)
        audio.samples.push_back(
            static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hertz * n / rate))));
    return audio;
}

// Leaves out `skip` samples at both ends, where a resampling filter has no full neighbourhood. `s`
// must hold more than 2 * skip samples, or the divisor is not positive.
double Rms(const std::vector<std::int16_t>& s, std::size_t skip) {
    double sum = 0;
    for (std::size_t i = skip; i + skip < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(s.size() - 2 * skip));
}

TEST_F(WavAudioTest, WrittenAudioReadsBackUnchanged) {
    const PcmAudio audio{16000, {0, 1, -1, 32767, -32768, 1234, -4321}};
    const auto path = Made("round.wav");
    WriteWav(path, audio);
    // A 44-byte header plus seven samples of two bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 14u);
    const auto back = ReadWav(path);
    EXPECT_EQ(back.sampleRate, 16000);
    EXPECT_EQ(back.samples, audio.samples);
}

TEST_F(WavAudioTest, AFileWithNoSamplesYetReadsBackEmpty) {
    const auto path = Made("empty.wav");
    WriteWav(path, {22050, {}});  // what a speech file holds before the first word
    const auto back = ReadWav(path);
    EXPECT_EQ(back.sampleRate, 22050);
    EXPECT_TRUE(back.samples.empty());
}

TEST_F(WavAudioTest, ReadingSkipsChunksOtherThanFormatAndData) {
    const auto path = Made("list.wav");
    WriteWav(path, {8000, {7, -7}});
    std::ifstream in(path, std::ios::binary);
    // Offset 12 is just past "RIFF", the size and "WAVE". The inserted chunk has a 4-byte id, a
    // 4-byte length of 3, three bytes of data and one pad byte that the length does not count: 12
    // in total.
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // An odd-sized chunk with its pad byte, as other tools write them.
    bytes.insert(12, std::string("LIST\x03\0\0\0abc\0", 12));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto back = ReadWav(path);
    EXPECT_EQ(back.sampleRate, 8000);
    EXPECT_THAT(back.samples, ElementsAre(7, -7));
}

TEST_F(WavAudioTest, ReadingRefusesWhatIsNotSixteenBitMono) {
    const auto path = Made("stereo.wav");
    WriteWav(path, {8000, {1, 2}});
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Byte 22 is the low byte of the channel count: 12 bytes of RIFF header, 8 of chunk header, 2
    // of format tag.
    f.seekp(22);
    f.put(2);  // two channels
    f.close();
    EXPECT_THROW(ReadWav(path), std::runtime_error);
    EXPECT_THROW(ReadWav(Temp("missing.wav")), std::runtime_error);
}

TEST_F(WavAudioTest, FileSinkKeepsAllButSilencedSpeechAndIsCompleteAtAnyTime) {
    const auto path = Made("sink.wav");
    WavFileSink sink(path);
    sink.Open(22050);
    const std::int16_t first[] = {1, 2, 3}, late[] = {9, 9}, second[] = {4, 5};
    sink.Play(1, first);
    // Samples of utterance 1 written before this call stay in the file; the later ones are
    // dropped.
    sink.Silence(1);
    sink.Play(1, late);
    sink.Play(2, second);
    const auto written = ReadWav(path);  // while the sink is still open
    EXPECT_EQ(written.sampleRate, 22050);
    EXPECT_THAT(written.samples, ElementsAre(1, 2, 3, 4, 5));
}

TEST_F(WavAudioTest, FileSinkThatCannotWriteFailsToOpen) {
    // Constructing the sink must not throw; the missing directory is reported by Open.
    WavFileSink sink(Temp("no-such-dir") / "speech.wav");
    EXPECT_THROW(sink.Open(22050), std::runtime_error);
}

TEST(Resample, KeepsAToneInThePassBand) {
    const auto out = Resample(Tone(1000, 22050, 1.0), 16000);
    EXPECT_EQ(out.sampleRate, 16000);
    ASSERT_EQ(out.samples.size(), 16000u);
    const auto ideal = Tone(1000, 16000, 1.0);
    // Compares sample by sample, so a shift in time fails as well as a wrong level. The tolerance
    // of 30 is 0.3% of the amplitude.
    for (std::size_t n = 64; n + 64 < out.samples.size(); ++n)
        ASSERT_NEAR(out.samples[n], ideal.samples[n], 30) << "at " << n;
}

TEST(Resample, RemovesWhatTheNewRateCannotCarry) {
    // 10 kHz lies above 8 kHz; kept, it would fold back as a 6 kHz whistle.
    const auto in = Tone(10000, 22050, 1.0);
    const auto out = Resample(in, 16000);
    EXPECT_LT(Rms(out.samples, 64), Rms(in.samples, 64) * 0.01);
}

TEST(Resample, ScalesTheLengthAndKeepsTheLevelWhenRaisingTheRate) {
    const auto out = Resample(Tone(440, 16000, 0.5), 22050);
    ASSERT_EQ(out.samples.size(), 11025u);
    // A sine's RMS is its amplitude over the square root of 2, here about 7071; 70 allows roughly
    // 1%.
    EXPECT_NEAR(Rms(out.samples, 64), 10000 / std::sqrt(2.0), 70);
}

}  // namespace
}  // namespace tarvex
