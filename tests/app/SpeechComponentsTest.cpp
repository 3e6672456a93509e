/*
 * Follows the recognizer and the speech engine through the life of the app: speaking a reply,
 * falling silent on close, being torn down, and doing without an engine that fails to start. The
 * fakes record each call, so the tests compare call names and their order.
 */
#include <string>
#include <vector>

#include "TalkFixture.h"

namespace tarvex {
namespace {

using SpeechComponentsTest = TalkTest;

TEST_F(SpeechComponentsTest, ReplyIsSpokenAfterThePronunciationRewrite) {
    FakeTransferState& ask = AskPending("motor trips");
    Answer(ask, 200, R"({"reply":"Measure 24 V at TB2-14."})");
    ASSERT_FALSE(tts.calls.empty());
    EXPECT_EQ(tts.calls.back(), (FakeTtsEngine::Call{"Speak", "Measure 24 volts at terminal block 2, terminal 14.",
                                                     TtsQueueMode::Flush, "reply"}));
    // The rewrite is for the ear only; the log keeps the reply as it was received.
    EXPECT_EQ(app->log.front(), "AI: Measure 24 V at TB2-14.");
}

TEST_F(SpeechComponentsTest, ClosingStopsListeningAndSpeaking) {
    app->StartTalking();
    app->CloseAppButton();
    app->CloseAppButton();
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(Count("stopListening"), 1);
    EXPECT_EQ(tts.Names(), (std::vector<std::string>{"Init", "Stop", "Stop"}));
}

// The engine starts with the app; the recognizer and the engine go with it.
TEST_F(SpeechComponentsTest, ComponentsLiveAsLongAsTheApp) {
    EXPECT_EQ(tts.Names(), std::vector<std::string>{"Init"});
    app->StartTalking();
    // The recognizer works on its own thread, so its count is read only after that thread has
    // caught up.
    recognizer.Flush();
    EXPECT_EQ(recognizer.LiveRecognizers(), 1);
    scheduler.reset();
    app.reset();
    recognizer.Flush();
    EXPECT_EQ(recognizer.LiveRecognizers(), 0);
    EXPECT_EQ(tts.Names().back(), "Shutdown");
}

TEST_F(SpeechComponentsTest, EngineThatFailsToStartLeavesTheAppWithoutSpeech) {
    // SetUp has already started an app with a working engine. It is dropped and its calls are
    // cleared, so that the single Init seen below belongs to the failing start.
    app.reset();
    tts.calls.clear();
    tts.failInit = "no engine";
    web.Respond(200, "{}");
    Make().Start();
    EXPECT_TRUE(diag.Contains("TTS init failed: no engine"));
    FakeTransferState& ask = AskPending("motor trips");
    Answer(ask, 200, R"({"reply":"Check the fuse."})");
    EXPECT_EQ(tts.Names(), std::vector<std::string>{"Init"});
    EXPECT_EQ(app->log.front(), "AI: Check the fuse.");
}

}  // namespace
}  // namespace tarvex
