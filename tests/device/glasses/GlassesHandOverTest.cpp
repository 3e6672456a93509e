/*
 * Checks when the app hands its phrase list to the glasses' service and how calls from the service
 * come back. A frame hands the list over when it has changed, when four seconds have passed, or
 * after the app resumes or regains focus. Calls made on another thread take effect in frames on
 * the main thread.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "GlassesFixture.h"

namespace tarvex {
namespace {

const std::vector<std::string> SafetyPhrases = {"I understand", "Select one", "Scroll down", "Scroll up"};

TEST_F(GlassesTest, StartUpTellsTheServiceWhereCommandsGo) {
    Make().Start();
    EXPECT_EQ(glasses.starts, 1);
    EXPECT_EQ(glasses.objectName, "TarvexApp");
    EXPECT_EQ(glasses.methodName, "OnGlassesCommand");
    // Start alone hands over no list; that takes a frame.
    EXPECT_TRUE(glasses.handedOver.empty());
}

TEST_F(GlassesTest, TheFirstFrameHandsOverTheList) {
    StartConnected();
    ASSERT_EQ(glasses.handedOver.size(), 1u);
    EXPECT_EQ(glasses.handedOver[0], SafetyPhrases);
    // The four seconds count from here, which gives the limits 10.0 and 14.0 used further down.
    EXPECT_EQ(app->glassesCommandsSentAt, 6.0);
}

TEST_F(GlassesTest, AChangedScreenIsHandedOverInTheFrameThatChangedIt) {
    StartSafety();
    Say("i understand");
    ASSERT_EQ(glasses.handedOver.size(), 2u);
    EXPECT_EQ(LastHandedOver(), app->CurrentGlassesCommands());
    EXPECT_EQ(LastHandedOver().front(), "Talk");
}

TEST_F(GlassesTest, AScreenChangedByAPressIsHandedOverInTheNextFrame) {
    StartSafety();
    ASSERT_TRUE(Click("I understand"));
    // The press has changed the screen, but the count stays at one until a frame runs.
    EXPECT_EQ(glasses.handedOver.size(), 1u);
    Frame();
    ASSERT_EQ(glasses.handedOver.size(), 2u);
    EXPECT_EQ(LastHandedOver().front(), "Talk");
}

TEST_F(GlassesTest, AnUnchangedListIsHandedOverAgainOnlyAfterFourSeconds) {
    StartConnected();
    FrameAt(9.99);
    EXPECT_EQ(glasses.handedOver.size(), 1u);
    FrameAt(10.0);
    ASSERT_EQ(glasses.handedOver.size(), 2u);
    EXPECT_EQ(glasses.handedOver[1], SafetyPhrases);
    FrameAt(13.99);
    EXPECT_EQ(glasses.handedOver.size(), 2u);
}

TEST_F(GlassesTest, ResumingOrRegainingFocusHandsOverAtOnce) {
    StartConnected();
    app->OnPause(true);
    app->OnFocus(false);
    Frame();
    EXPECT_EQ(glasses.handedOver.size(), 1u);
    app->OnPause(false);
    // The emptied key makes the next frame hand the list over although its phrases are the same.
    EXPECT_TRUE(app->glassesCommandsKey.empty());
    Frame();
    EXPECT_EQ(glasses.handedOver.size(), 2u);
    app->OnFocus(true);
    Frame();
    EXPECT_EQ(glasses.handedOver.size(), 3u);
}

TEST_F(GlassesTest, PhrasesThatDifferOnlyInWhereTheyBreakAreDifferentLists) {
    StartExampleMain();
    // Compared with a baseline, as the set-up has handed over lists of its own.
    const std::size_t before = glasses.handedOver.size();
    app->message = "x";
    Frame();
    EXPECT_EQ(glasses.handedOver.size(), before + 1);
    EXPECT_EQ(LastHandedOver()[1], "Clear");
}

TEST_F(GlassesTest, AnUnknownEntryPointIsLoggedAndIgnored) {
    StartExampleMain();
    glasses.Deliver("OnGlassesSomething", "talk");
    Frame();
    EXPECT_FALSE(app->dictating);
    EXPECT_TRUE(diag.Contains("W Glasses called an unknown entry point: OnGlassesSomething"));
}

TEST_F(GlassesTest, CallsFromTheServiceThreadArriveInOrderOnTheMainThread) {
    StartExampleMain();
    // Atomic because the service thread writes it while the main thread polls it between frames.
    std::atomic<bool> done{false};
    std::thread service([&] {
        for (int i = 0; i < 200; ++i) glasses.Deliver("OnGlassesCommandDictation", "w" + std::to_string(i));
        done = true;
    });
    while (!done) Frame();
    service.join();
    // Takes in whatever arrived after the last frame of the loop.
    Frame();
    // Each dictation is appended after one space, so a lost or swapped call would change the text
    // "w0 w1 ... w199".
    std::string expected = "w0";
    for (int i = 1; i < 200; ++i) expected += " w" + std::to_string(i);
    EXPECT_EQ(app->message, expected);
}

}  // namespace
}  // namespace tarvex
