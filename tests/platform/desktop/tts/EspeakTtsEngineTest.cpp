/*
 * Drives the speech engine against a recording sink and checks which utterances reach it, how much
 * of them is kept and what a cut leaves behind. Speak queues work for the engine's worker, which
 * passes chunks to the sink's Play and then calls Finish, so the tests wait on the sink before
 * looking at its records. Tests of cuts hold the worker inside its first Play, act, and then
 * release it. Utterances are numbered from 1 in the order they are spoken, and the expectations
 * rely on those numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "RecordingSpeechSink.h"
#include "platform/desktop/tts/EspeakTtsEngine.h"
#include "platform/desktop/tts/SpeechToWav.h"

namespace tarvex {
namespace {

using testing::Contains;
using testing::ElementsAre;

const std::string Short = "hello there";

// Twelve sentences, enough for more than one chunk. The tests of cuts need that, as a single
// offered chunk proves something only when more would have followed.
std::string Long() {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "Measure the voltage between terminal block two and terminal fourteen. ";
    return text;
}

class EspeakTtsEngineTest : public testing::Test {
protected:
    void SetUp() override {
        // A promise can be set only once, so the engine must report its status at most once per
        // test.
        engine.Init([this](int status) { initStatus.set_value(status); });
    }
    // A failed test must not leave the worker blocked in the sink.
    void TearDown() override { sink.Release(); }

    // Takes the sink's lock because the worker writes these counts, so it must not be called with
    // that lock already held. An utterance with no entry reads as 0.
    std::size_t SamplesOf(std::uint64_t utterance) {
        std::lock_guard lock(sink.mutex);
        return sink.played[utterance];
    }

    // Declared before the engine, which refers to it, so that the engine is destroyed first.
    RecordingSpeechSink sink;
    EspeakTtsEngine engine{sink};
    std::promise<int> initStatus;
    // The yardstick for a complete utterance: the same text synthesised directly, without engine
    // or sink, before SetUp starts the engine.
    const std::size_t shortSamples = SynthesizeSpeech(Short).samples.size();
};

TEST_F(EspeakTtsEngineTest, ReportsReadyAndOpensTheSinkAtTheSynthesiserRate) {
    auto status = initStatus.get_future();
    // The bounded wait turns a missing report into a failure, where get() alone would block
    // forever.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(status.get(), TtsSuccess);
    EXPECT_EQ(sink.sampleRate, 22050);
}

// Looking for a sound device is done for speech, not for the questions the
// screen asks every frame.
TEST_F(EspeakTtsEngineTest, LooksForTheDeviceOncePerUtteranceAndNotWhenAsked) {
    for (int frame = 0; frame < 600; ++frame) {
        (void)engine.Audible();
        (void)engine.IsSpeaking();
    }
    EXPECT_EQ(sink.prepares, 0);
    engine.Speak(Short, TtsQueueMode::Flush, "reply");
    engine.Speak(Short, TtsQueueMode::Add, "reply");
    ASSERT_TRUE(sink.WaitFinished(2));
    for (int frame = 0; frame < 600; ++frame) (void)engine.Audible();
    std::lock_guard lock(sink.mutex);
    // Two utterances give two looks for a device, and the 1200 calls of Audible around them add
    // none.
    EXPECT_EQ(sink.prepares, 2);
}

TEST_F(EspeakTtsEngineTest, SpeaksAnUtteranceToItsEnd) {
    EXPECT_EQ(engine.Speak(Short, TtsQueueMode::Flush, "reply"), TtsSuccess);
    ASSERT_TRUE(sink.WaitFinished(1));
    EXPECT_THAT(sink.finished, ElementsAre(1u));
    // A twentieth, or 5 percent, of difference in length is allowed.
    EXPECT_NEAR(SamplesOf(1), shortSamples, shortSamples / 20);
}

TEST_F(EspeakTtsEngineTest, NewSpeakCutsOffTheOneInProgress) {
    // Has to be set before Speak, or the first chunk could pass before the hold is in place.
    sink.holdFirstChunk = true;
    engine.Speak(Long(), TtsQueueMode::Flush, "reply");
    ASSERT_TRUE(sink.WaitHeld());
    // The held Play waits on a condition variable, which gives up the sink's lock, so Silence(1)
    // can get through from here. Once released, Play finds utterance 1 silenced and drops its
    // chunk: one chunk offered, no samples kept and no Finish.
    engine.Speak(Short, TtsQueueMode::Flush, "reply");
    sink.Release();
    ASSERT_TRUE(sink.WaitFinished(1));
    EXPECT_THAT(sink.finished, ElementsAre(2u));
    EXPECT_THAT(sink.silences, Contains(1u));
    EXPECT_EQ(sink.offered[1], 1) << "synthesis of the first went on after the cut";
    EXPECT_EQ(SamplesOf(1), 0u);
    EXPECT_NEAR(SamplesOf(2), shortSamples, shortSamples / 20);
}

TEST_F(EspeakTtsEngineTest, StopSilencesAtOnceAndDropsTheQueue) {
    sink.holdFirstChunk = true;
    engine.Speak(Long(), TtsQueueMode::Flush, "reply");
    engine.Speak("queued behind", TtsQueueMode::Add, "reply");
    ASSERT_TRUE(sink.WaitHeld());
    EXPECT_EQ(engine.Stop(), TtsSuccess);
    {
        std::lock_guard lock(sink.mutex);
        // Both the held utterance 1 and the queued utterance 2 are covered by one Silence up to 2.
        // The next Speak becomes 3, so it is not silenced with them.
        EXPECT_EQ(sink.silencedUpTo, 2u) << "the sink must be silenced before Stop returns";
    }
    sink.Release();
    engine.Speak(Short, TtsQueueMode::Flush, "reply");
    ASSERT_TRUE(sink.WaitFinished(1));
    EXPECT_THAT(sink.finished, ElementsAre(3u));
    EXPECT_EQ(sink.offered[1], 1);
    // Uses count, as indexing would insert an entry for utterance 2.
    EXPECT_EQ(sink.offered.count(2), 0u);
}

// Synthesis runs far ahead of the speakers: speaking lasts as long as the
// samples take to sound, and a Stop ends it at once.
// A main loop that sleeps between frames wakes when the speech has sounded.
TEST_F(EspeakTtsEngineTest, SpeaksUntilTheSamplesHaveSoundedOrItIsStopped) {
    // Infinity means there is no end of speech to wake up for, while 0 is expected as long as the
    // utterance is queued or being synthesised.
    constexpr double Quiet = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(engine.IsSpeaking());
    EXPECT_EQ(engine.SecondsUntilQuiet(), Quiet);
    sink.holdFirstChunk = true;
    engine.Speak(Long(), TtsQueueMode::Flush, "reply");
    EXPECT_TRUE(engine.IsSpeaking()) << "queued";
    EXPECT_EQ(engine.SecondsUntilQuiet(), 0);
    ASSERT_TRUE(sink.WaitHeld());
    EXPECT_TRUE(engine.IsSpeaking()) << "being synthesised";
    EXPECT_EQ(engine.SecondsUntilQuiet(), 0);
    sink.Release();
    ASSERT_TRUE(sink.WaitFinished(1));
    EXPECT_TRUE(engine.IsSpeaking()) << "synthesised, still sounding";
    // The worker marks the synthesis done a moment after the sink has its last samples.
    double left = 0;
    // Retries for about a second at the least, and stops at the first value other than 0.
    for (int i = 0; i < 1000 && left == 0; ++i) {
        left = engine.SecondsUntilQuiet();
        if (left == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(left, 1) << "a long text sounds for seconds";
    EXPECT_LT(left, 120);
    engine.Stop();
    EXPECT_FALSE(engine.IsSpeaking());
    EXPECT_EQ(engine.SecondsUntilQuiet(), Quiet);
    EXPECT_TRUE(engine.Audible());
    sink.audible = false;
    EXPECT_FALSE(engine.Audible()) << "the sink decides";
}

TEST_F(EspeakTtsEngineTest, AddedSpeechFollowsWithoutCutting) {
    engine.Speak(Short, TtsQueueMode::Flush, "reply");
    engine.Speak(Short, TtsQueueMode::Add, "reply");
    ASSERT_TRUE(sink.WaitFinished(2));
    // Both finish in order, which shows that Add did not cut the first as Flush does.
    EXPECT_THAT(sink.finished, ElementsAre(1u, 2u));
    EXPECT_GT(SamplesOf(1), 0u);
    EXPECT_GT(SamplesOf(2), 0u);
}

TEST_F(EspeakTtsEngineTest, RefusesCallsAfterShutdownAndASecondInit) {
    engine.Shutdown();
    EXPECT_EQ(engine.Speak(Short, TtsQueueMode::Flush, "reply"), TtsError);
    EXPECT_EQ(engine.Stop(), TtsError);
    // Shutdown does not make the engine startable again: a later Init throws.
    EXPECT_THROW(engine.Init([](int) {}), std::logic_error);
}

TEST(EspeakTtsEngineUnstarted, RefusesSpeechBeforeInit) {
    RecordingSpeechSink sink;
    EspeakTtsEngine engine(sink);
    EXPECT_EQ(engine.Speak(Short, TtsQueueMode::Flush, "reply"), TtsError);
    EXPECT_EQ(engine.Stop(), TtsError);
    // Shutdown must also return when no Init came before it.
    engine.Shutdown();
}

}  // namespace
}  // namespace tarvex
