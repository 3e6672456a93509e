/*
 * Runs the SDL speech sink with SDL's dummy audio driver and with a driver name SDL does not know,
 * so both a working device and a missing one are covered without sound hardware.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fakes/FakeDiagnosticLog.h"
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

TEST_F(SdlSpeechSinkTest, SilenceEmptiesTheQueueAndRefusesLateSamples) {
    UseDriver("dummy");
    SdlSpeechSink sink(log);
    sink.Open(22050);
    ASSERT_TRUE(sink.HasDevice());
    sink.Play(1, second);
    EXPECT_GT(sink.QueuedBytes(), 0u);
    // Silence takes an upper bound: utterance 1 stays refused afterwards, while 2 lies above the
    // bound and queues again.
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
    sink->Play(1, second);
    sink->Silence(1);
    sink->Play(2, second);
    EXPECT_THAT(log.lines, ElementsAre(StartsWith("W Speech playback unavailable: ")));
}

}  // namespace
}  // namespace tarvex
