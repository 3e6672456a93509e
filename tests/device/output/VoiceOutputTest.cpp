/*
 * Checks VoiceOutput against a fake engine that records its calls and a fake log. Text passes
 * through the pronunciation rewrite and reaches the engine in Flush mode under the id "reply".
 * Start() has to come first: until then speaking, stopping and destruction touch no engine. A
 * failed start or speak leaves one warning in the log, while a failed stop or shutdown leaves
 * none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "device/VoiceOutput.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeTtsEngine.h"

namespace tarvex {
namespace {

using testing::ElementsAre;
using Call = FakeTtsEngine::Call;

class VoiceOutputTest : public testing::Test {
protected:
    // Started unless the engine is set to fail.
    VoiceOutput& Started() {
        // Tests may call this repeatedly: a second Start() must not create another engine, and the
        // first test expects a single "Init" after two calls.
        speaker->Start();
        return *speaker;
    }

    FakeTtsEngine engine;
    FakeDiagnosticLog log;
    // Declared last, so it is destroyed before the engine and log it was given.
    std::unique_ptr<VoiceOutput> speaker = std::make_unique<VoiceOutput>(engine, log);
};

TEST_F(VoiceOutputTest, SpeaksTheRewrittenTextFlushingAsReply) {
    Started().Speak("Meter 480VAC at TB2-14.");
    Started().Speak("Now 24 V");
    EXPECT_THAT(engine.calls, ElementsAre(Call{"Init"},
                                          Call{"Speak", "Meter 480 volts AC at terminal block 2, terminal 14.",
                                               TtsQueueMode::Flush, "reply"},
                                          Call{"Speak", "Now 24 volts", TtsQueueMode::Flush, "reply"}));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(VoiceOutputTest, SpeaksBeforeTheEngineReportsReadyAndIgnoresItsStatus) {
    auto& out = Started();
    out.Speak("TB7");
    // Even an error status changes nothing: the engine is kept and the next text still goes to it.
    engine.FinishInit(TtsError);
    out.Speak("TB8");
    EXPECT_THAT(engine.Names(), ElementsAre("Init", "Speak", "Speak"));
    EXPECT_TRUE(out.HasEngine());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(VoiceOutputTest, EmptyTextLeavesSpeechInProgressAlone) {
    auto& out = Started();
    out.Speak("first");
    // Each Speak flushes, so passing on an empty text would cut "first" off.
    out.Speak("");
    EXPECT_THAT(engine.Names(), ElementsAre("Init", "Speak"));
}

TEST_F(VoiceOutputTest, BrokenUtf8IsSpokenRepaired) {
    Started().Speak("12A \xFF fuse");
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[1].text, "12 amps \uFFFD fuse");
}

TEST_F(VoiceOutputTest, StopSilencesTheEngine) {
    Started().Stop();
    EXPECT_THAT(engine.Names(), ElementsAre("Init", "Stop"));
}

TEST_F(VoiceOutputTest, DestructionShutsTheEngineDown) {
    Started();
    speaker.reset();
    EXPECT_THAT(engine.Names(), ElementsAre("Init", "Shutdown"));
}

TEST_F(VoiceOutputTest, DoesNothingBeforeStartUp) {
    speaker->Speak("TB7");
    speaker->Stop();
    speaker.reset();
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(VoiceOutputTest, FailedCreationWarnsAndLeavesNoEngine) {
    engine.failInit = "no engine bound";
    speaker->Start();
    // With no engine left after the failed start, neither these calls nor the destruction may
    // reach the fake.
    speaker->Speak("TB7");
    speaker->Stop();
    EXPECT_FALSE(speaker->HasEngine());
    speaker.reset();
    EXPECT_THAT(engine.Names(), ElementsAre("Init"));
    EXPECT_THAT(log.lines, ElementsAre("W TTS init failed: no engine bound"));
}

TEST_F(VoiceOutputTest, FailedSpeakWarnsAndChangesNothingElse) {
    auto& out = Started();
    engine.failSpeak = "engine died";
    out.Speak("TB7");
    // Lifts the fault to show that the same engine is still used, without another Init. The failed
    // attempt was recorded as well, hence two Speak entries.
    engine.failSpeak.clear();
    out.Speak("TB8");
    EXPECT_THAT(log.lines, ElementsAre("W TTS failed: engine died"));
    EXPECT_THAT(engine.Names(), ElementsAre("Init", "Speak", "Speak"));
    EXPECT_EQ(engine.calls.back().text, "terminal block 8");
}

TEST_F(VoiceOutputTest, FailedStopAndShutdownAreSwallowedSilently) {
    auto& out = Started();
    engine.failStop = "stop failed";
    engine.failShutdown = "shutdown failed";
    out.Stop();
    speaker.reset();
    EXPECT_THAT(engine.Names(), ElementsAre("Init", "Stop", "Shutdown"));
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace tarvex
