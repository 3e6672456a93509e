#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fakes/FakeDiagnosticLog.h"
#include "platform/desktop/audio/SdlAudio.h"
#include "platform/desktop/tts/SdlSpeechSink.h"

namespace tarvex {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// Each case picks SDL's audio driver before the sink starts SDL audio.
class SdlSpeechSinkTest : public testing::Test {
protected:
    static void UseDriver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

    FakeDiagnosticLog log;
    // One second of sound at the 22050 Hz the cases open the sink with, long enough that the queue
    // is not played out before its size is read.
    const std::vector<std::int16_t> second = std::vector<std::int16_t>(22050, 1000);
};

// While SDL's audio is up it searches for sound cards every few seconds, so
// a sink that has not been asked to speak keeps it down.
TEST_F(SdlSpeechSinkTest, LooksForTheDeviceOnlyWhenSpeechIsAboutToPlay) {
    UseDriver("dummy");
    {
        SdlSpeechSink sink(log);
        sink.Open(22050);
        for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(sink.Audible());
        EXPECT_FALSE(SdlAudioHeld());
        sink.Prepare();
        EXPECT_TRUE(sink.Audible());
        EXPECT_TRUE(sink.HoldsAudio());
        sink.Prepare();
    }
    EXPECT_FALSE(SdlAudioHeld()) << "the closed sink lets go of SDL's audio";
    EXPECT_TRUE(log.lines.empty());
}

// SDL's ALSA backend starts without a card, and then searches for one every
// few seconds: a look that found none must not leave it searching.
TEST_F(SdlSpeechSinkTest, ALookThatFindsNoDeviceLetsGoOfSdlsAudioAfterTheUtterance) {
    UseDriver("alsa");
    SdlSpeechSink sink(log);
    sink.Open(22050);
    sink.Prepare();
    if (sink.HasDevice()) GTEST_SKIP() << "this machine has a sound card";
    if (!sink.HoldsAudio()) GTEST_SKIP() << "SDL's ALSA backend did not start";
    EXPECT_TRUE(SdlAudioHeld());
    sink.Play(1, second);
    sink.Finish(1);
    EXPECT_FALSE(sink.HoldsAudio());
    EXPECT_FALSE(SdlAudioHeld());
    EXPECT_FALSE(sink.Audible());
    EXPECT_THAT(log.lines, ElementsAre(StartsWith("W Speech playback unavailable: ")));
}

TEST_F(SdlSpeechSinkTest, SilenceEmptiesTheQueueAndRefusesLateSamples) {
    UseDriver("dummy");
    SdlSpeechSink sink(log);
    sink.Open(22050);
    sink.Prepare();
    ASSERT_TRUE(sink.HasDevice());
    sink.Play(1, second);
    EXPECT_GT(sink.QueuedBytes(), 0u);
    sink.Silence(1);
    EXPECT_EQ(sink.QueuedBytes(), 0u);
    sink.Play(1, second);
    EXPECT_EQ(sink.QueuedBytes(), 0u);
    sink.Play(2, second);
    EXPECT_GT(sink.QueuedBytes(), 0u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SdlSpeechSinkTest, WithoutADeviceWarnsOnceAndTakesSpeechAnyway) {
    UseDriver("no-such-driver");
    auto sink = OpenSpeechSink(log);
    sink->Open(22050);
    sink->Prepare();
    sink->Play(1, second);
    sink->Silence(1);
    sink->Prepare();
    sink->Play(2, second);
    EXPECT_FALSE(sink->Audible());
    EXPECT_THAT(log.lines, ElementsAre(StartsWith("W Speech playback unavailable: ")));
}

}  // namespace
}  // namespace tarvex
