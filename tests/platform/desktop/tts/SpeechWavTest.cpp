/*
 * Speaks short phrases with the real synthesiser, writes them to temporary WAV files, reads them
 * back and checks rate, length and loudness instead of exact samples.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/desktop/tts/SpeechToWav.h"

namespace tarvex {
namespace {

// The real synthesiser end to end: text in, a WAV file a recogniser can take.
TEST(SpeechToWav, SpeaksAPhraseIntoSixteenKilohertzSpeech) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    const auto path = std::filesystem::path(testing::TempDir()) / (std::to_string(getpid()) + "-phrase.wav");
    SpeakToWav("take a photo of terminal block seven", path);
    const auto audio = ReadWav(path);
    std::filesystem::remove(path);

    EXPECT_EQ(audio.sampleRate, 16000);
    // Seven words at the default speaking rate.
    EXPECT_GT(audio.Seconds(), 1.0);
    EXPECT_LT(audio.Seconds(), 5.0);
    // A file of the right length could still be silent, so over a tenth of the samples must exceed
    // 1000 in magnitude.
    const auto loud =
        std::count_if(audio.samples.begin(), audio.samples.end(), [](std::int16_t s) { return std::abs(s) > 1000; });
    EXPECT_GT(static_cast<double>(loud), 0.1 * static_cast<double>(audio.samples.size()));
    EXPECT_GT(*std::max_element(audio.samples.begin(), audio.samples.end()), 4000);
}

TEST(SpeechToWav, KeepsTheDurationWhenResampling) {
    const auto native = SynthesizeSpeech("select three");
    EXPECT_EQ(native.sampleRate, 22050);
    const auto path = std::filesystem::path(testing::TempDir()) / (std::to_string(getpid()) + "-select.wav");
    SpeakToWav("select three", path);
    const auto resampled = ReadWav(path);
    std::filesystem::remove(path);
    // Compares seconds, not sample counts, because the two rates differ; 0.02 s is 320 samples at
    // 16000 Hz.
    EXPECT_NEAR(resampled.Seconds(), native.Seconds(), 0.02);
}

}  // namespace
}  // namespace tarvex
