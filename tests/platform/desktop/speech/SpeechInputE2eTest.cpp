/*
 * Runs speech recognition from end to end: recordings made by the fixture's SpeechFiles, or SDL's
 * capture, go through DesktopSpeechRecognizer into VoiceInput, and the tests check the text or
 * error code that comes out. A test builds a Listening from its SpeechOptions, starts it, then
 * calls RunUntil, which ticks VoiceInput until enough outcomes have arrived or the time limit
 * passes. Partial texts are collected only inside that loop. Bad grammars, bad recordings and
 * absent devices are also expected as outcomes, because Start returns true before they are known.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/VoiceInput.h"
#include "fakes/FakePermissions.h"
#include "platform/desktop/speech/DesktopSpeechRecognizer.h"
#include "support/SpeechFiles.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using Outcome = std::optional<std::string>;

const std::vector<std::string> Commands = {"take a photo", "new session", "send",
                                           "scroll down",  "i agree",     "select three"};

// The app's side: one VoiceInput on the desktop recognizer, ticked like frames.
struct Listening {
    explicit Listening(SpeechOptions options) : platform(std::move(options)) {
        permissions.Grant(RecordAudioPermission);
    }

    bool Start() {
        return voice.StartListening([this](const Outcome& text) { outcomes.push_back(text); });
    }
    // Starts the next turn after every result, as dictation does, up to `turns` outcomes.
    void StartDictation(std::size_t turns) {
        // Kept in a member so that the callback can hand itself to the next StartListening. It
        // captures `this`, so a Listening must stay where it was built. An error outcome (nullopt)
        // ends the chain: with three turns wanted and an error on the second, only two outcomes
        // arrive and RunUntilOutcomes(3) waits out its limit.
        onHeard = [this, turns](const Outcome& text) {
            outcomes.push_back(text);
            if (text && outcomes.size() < turns) voice.StartListening(onHeard);
        };
        voice.StartListening(onHeard);
    }
    // Real time passes here: the recognizer hears a recording at its own pace.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            voice.Tick();
            // Ticks that leave the partial unchanged add nothing, so `partials` holds the
            // successive texts and not one entry per 5 ms poll.
            if (!voice.Partial().empty() && (partials.empty() || partials.back() != voice.Partial())) {
                partials.push_back(voice.Partial());
                // Latched: once a partial has been seen while the turn was still open, later ticks
                // cannot clear it.
                listeningWithPartial = listeningWithPartial || voice.IsListening();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more after the loop, so a condition met by the very last tick still counts as
        // success.
        return done();
    }
    bool RunUntilOutcomes(std::size_t count) {
        return RunUntil([&] { return outcomes.size() >= count; });
    }

    // Declared before `voice`, which takes references to the permissions and the recognizer.
    // Members are destroyed in reverse, so `voice` goes first.
    FakePermissions permissions;
    DesktopSpeechRecognizer platform;
    VoiceInput voice{platform, permissions};
    VoiceInput::OutcomeCallback onHeard;
    std::vector<Outcome> outcomes;
    std::vector<std::string> partials;
    bool listeningWithPartial = false;
};

class SpeechInputE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    }

    // The default speed of 0.0 differs from the 1.0 that ReadSpeechOptions gives when nothing is
    // set. The grammar is built from Commands, so a test that wants another grammar, or none,
    // changes the result afterwards.
    SpeechOptions Options(std::string input, double speed = 0.0) {
        SpeechOptions o;
        o.inputFile = std::move(input);
        o.grammarFile = files.Grammar(Commands);
        o.speed = speed;
        return o;
    }

    SpeechFiles files;
};

TEST_F(SpeechInputE2eTest, GrammarHearsEachCommandTurnAfterTurn) {
    Listening app(Options(files.Phrases("commands", Commands, 4.0)));
    app.StartDictation(Commands.size());
    ASSERT_TRUE(app.RunUntilOutcomes(Commands.size()));
    // Comparing whole vectors checks order and count as well as text, and a single nullopt would
    // make them differ.
    EXPECT_EQ(app.outcomes, std::vector<Outcome>(Commands.begin(), Commands.end()));
}

TEST_F(SpeechInputE2eTest, RecordingAtAnotherRateIsResampled) {
    Listening app(Options(files.Spoken("photo", "take a photo")));
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    EXPECT_EQ(app.outcomes[0], Outcome("take a photo"));
    EXPECT_EQ(app.voice.LastErrorCode(), 0);
}

TEST_F(SpeechInputE2eTest, PartialsShowWhileSpeechGoesOn) {
    Listening app(Options(files.Phrases("photo", {"take a photo"}, 0.0), 4.0));
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    EXPECT_EQ(app.outcomes[0], Outcome("take a photo"));
    // RunUntil samples partials between ticks, so this needs one that is still current after a
    // Tick has returned.
    EXPECT_FALSE(app.partials.empty());
    EXPECT_TRUE(app.listeningWithPartial);
    // The finished turn must clear the partial, or the last guess would linger beside the final
    // text.
    EXPECT_EQ(app.voice.Partial(), "");
}

TEST_F(SpeechInputE2eTest, SilenceEndsTheTurnWithSpeechTimeout) {
    Listening app(Options(files.Silence(1.0)));
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    EXPECT_EQ(app.outcomes[0], std::nullopt);
    EXPECT_EQ(app.voice.LastErrorCode(), 6);
    EXPECT_TRUE(app.voice.LastWasSilence());
}

TEST_F(SpeechInputE2eTest, GrammarThatDoesNotLoadCannotStart) {
    SpeechOptions o = Options(files.Silence(1.0));
    // The grammar is well-formed JSGF, but its words are nonsense, so loading fails on the
    // vocabulary and not on the syntax.
    o.grammarFile = files.Text("unknown.gram", "#JSGF V1.0;\ngrammar unknown;\npublic <x> = frobnicate zqxv;\n");
    Listening app(o);
    // Start still succeeds; the failure is delivered through the callback like any other result.
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    EXPECT_EQ(app.voice.LastErrorCode(), 101);
    EXPECT_EQ(app.voice.LastError(), "Could not start speech recognition.");
}

TEST_F(SpeechInputE2eTest, RejectedRecordingIsAnAudioError) {
    Listening app(Options(files.Text("notes.wav", "these are not samples")));
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    EXPECT_EQ(app.voice.LastErrorCode(), 3);
    EXPECT_EQ(app.voice.LastError(), "Speech error 3.");
}

// Each test runs in its own process, so the audio driver set here stays here.
TEST_F(SpeechInputE2eTest, NoAudioDeviceIsAnAudioError) {
    // Set before the recognizer is built, because SDL reads the driver name when its audio starts.
    setenv("SDL_AUDIODRIVER", "none-such", 1);
    Listening app(Options(""));
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    EXPECT_EQ(app.voice.LastErrorCode(), 3);
    EXPECT_FALSE(app.voice.LastWasSilence());
}

// SDL's dummy driver captures endless silence: only the stop can end the turn before the time-out.
TEST_F(SpeechInputE2eTest, StopEndsAQuietTurnAtOnce) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SpeechOptions o = Options("");
    // Far beyond the 60 seconds RunUntil waits, so an expiring time-out cannot make this test
    // pass.
    o.noSpeechTimeout = 600.0;
    Listening app(o);
    ASSERT_TRUE(app.Start());
    app.voice.Stop();
    ASSERT_TRUE(app.RunUntilOutcomes(1));
    // A stopped quiet turn gives 7 where the time-out above gives 6, yet LastWasSilence holds for
    // both.
    EXPECT_EQ(app.voice.LastErrorCode(), 7);
    EXPECT_TRUE(app.voice.LastWasSilence());
}

// Not a check: free dictation is reported beside the grammar for comparison.
TEST_F(SpeechInputE2eTest, FreeDictationForComparison) {
    const std::vector<std::string> phrases = {"take a photo", "new session", "the motor stops when the pump starts",
                                              "check the voltage on the main fuse"};
    SpeechOptions o = Options(files.Phrases("dictation", phrases, 4.0));
    o.grammarFile.clear();
    Listening app(o);
    app.StartDictation(phrases.size());
    // The result is ignored on purpose: a misheard or missing phrase is printed below and does not
    // fail the test. An error ends the dictation early, and this then waits until the limit.
    app.RunUntilOutcomes(phrases.size());
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        // "<error>" marks a turn that ended without text, "<nothing>" a phrase whose turn produced
        // no outcome at all.
        const std::string heard = i < app.outcomes.size() ? app.outcomes[i].value_or("<error>") : "<nothing>";
        std::cout << "free dictation: \"" << phrases[i] << "\" -> \"" << heard << "\"\n";
        RecordProperty("phrase" + std::to_string(i), phrases[i] + " -> " + heard);
    }
}

}  // namespace
}  // namespace tarvex
