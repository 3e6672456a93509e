/*
 * Tests one listening turn of VoiceInput after another, from StartListening to the outcome its
 * callback receives. The fake platform runs its work on a UI thread of its own and VoiceInput
 * hands the results over in Tick, so a test mostly starts a turn, delivers events and then calls
 * Frame before it looks. An outcome with text is a result, an empty text is a result without
 * words, and no value is an error. The fixture's destructor ends each test by checking that no
 * platform call ran off its thread and no exception escaped.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/VoiceInput.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakeSpeechRecognizer.h"

namespace tarvex {
namespace {

using Outcome = std::optional<std::string>;
using Calls = std::vector<std::string>;

// The full sequence of a turn that has to create its recognizer. The listener is set before
// listening starts, so no event can come too early to be heard; a later turn needs just the last
// call.
const Calls FirstTurnCalls = {"isRecognitionAvailable", "createSpeechRecognizer", "setRecognitionListener",
                              "startListening"};

// Holds a VoiceInput with the microphone allowed, on top of the fakes, and collects what its
// callbacks receive.
class VoiceInputTest : public ::testing::Test {
protected:
    VoiceInputTest() {
        permissions.Grant(RecordAudioPermission);
        voice = std::make_unique<VoiceInput>(platform, permissions);
    }
    ~VoiceInputTest() override {
        // Destroying the voice input gives the UI thread work to do, so the flush comes after it,
        // and the two counters are read once that work is done.
        voice.reset();
        platform.Flush();
        EXPECT_EQ(platform.OffThreadCalls(), 0);
        EXPECT_EQ(platform.EscapedExceptions(), 0);
    }

    // Keeps each outcome in order. An error stays apart from an empty result, since the first is
    // stored without a value and the second as "".
    VoiceInput::OutcomeCallback Recorder() {
        return [this](const Outcome& text) { outcomes.push_back(text); };
    }
    bool Start() { return voice->StartListening(Recorder()); }
    // One frame after everything the UI thread was given has run.
    void Frame() {
        platform.Flush();
        voice->Tick();
    }

    // Declared before the voice input, like the permissions, so both outlive it: members are
    // destroyed in reverse order and it was built on these two.
    FakeSpeechRecognizer platform;
    FakePermissions permissions;
    std::unique_ptr<VoiceInput> voice;
    std::vector<Outcome> outcomes;
};

TEST_F(VoiceInputTest, FirstTurnCreatesTheRecognizerOnTheUiThreadAndLaterTurnsReuseIt) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(voice->IsListening());
    Frame();
    EXPECT_EQ(platform.Calls(), FirstTurnCalls);

    // Starts again while the first turn is still open. That adds one startListening to the
    // recognizer already there, and the first turn's callback is not called, so there are no
    // outcomes at the end.
    ASSERT_TRUE(Start());
    Frame();
    Calls expected = FirstTurnCalls;
    expected.push_back("startListening");
    EXPECT_EQ(platform.Calls(), expected);
    EXPECT_EQ(platform.ActivityRequests(), 1);
    EXPECT_EQ(platform.LiveRecognizers(), 1);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(VoiceInputTest, EveryTurnStartsWithTheRecognitionIntent) {
    ASSERT_TRUE(Start());
    // Two starts before a single frame are not merged; each sends its own intent.
    ASSERT_TRUE(Start());
    Frame();
    const auto intents = platform.Intents();
    ASSERT_EQ(intents.size(), 2u);
    for (const auto& intent : intents) {
        EXPECT_EQ(intent.action, "android.speech.action.RECOGNIZE_SPEECH");
        ASSERT_EQ(intent.extras.size(), 4u);
        const auto& e = intent.extras;
        EXPECT_EQ(e[0].name, "android.speech.extra.LANGUAGE_MODEL");
        // The type is checked along with the value, as an extra is stored under its type: a string
        // here, a boolean below, and 64-bit integers for the two silence lengths.
        EXPECT_TRUE(std::holds_alternative<std::string>(e[0].value));
        EXPECT_EQ(std::get<std::string>(e[0].value), "free_form");
        EXPECT_EQ(e[1].name, "android.speech.extra.PARTIAL_RESULTS");
        EXPECT_TRUE(std::holds_alternative<bool>(e[1].value));
        EXPECT_TRUE(std::get<bool>(e[1].value));
        EXPECT_EQ(e[2].name, "android.speech.extras.SPEECH_INPUT_COMPLETE_SILENCE_LENGTH_MILLIS");
        EXPECT_EQ(e[3].name, "android.speech.extras.SPEECH_INPUT_POSSIBLY_COMPLETE_SILENCE_LENGTH_MILLIS");
        for (int i : {2, 3}) {
            EXPECT_TRUE(std::holds_alternative<std::int64_t>(e[i].value));
            // In milliseconds, so three seconds of silence before the speech counts as finished.
            EXPECT_EQ(std::get<std::int64_t>(e[i].value), 3000);
        }
    }
}

TEST_F(VoiceInputTest, WithoutMicrophonePermissionRequestsItAndLeavesTheRunningTurnAlone) {
    ASSERT_TRUE(Start());
    platform.DeliverPartial(TranscriptBundle({"the pump"}));
    Frame();
    // Remembered to show later that the refused start made no platform call at all.
    const auto callsBefore = platform.Calls();

    // Takes the permission away in the middle of a turn. The new start is refused and asks for it,
    // while the open turn keeps its partial text and its own callback, which still gets "the pump
    // trips".
    permissions.granted.clear();
    bool otherCalled = false;
    EXPECT_FALSE(voice->StartListening([&](const Outcome&) { otherCalled = true; }));
    EXPECT_EQ(permissions.requests, (std::vector<std::vector<std::string>>{{"android.permission.RECORD_AUDIO"}}));
    EXPECT_TRUE(voice->IsListening());
    EXPECT_EQ(voice->Partial(), "the pump");

    platform.DeliverResults(TranscriptBundle({"the pump trips"}));
    Frame();
    EXPECT_EQ(platform.Calls(), callsBefore);
    EXPECT_FALSE(otherCalled);
    EXPECT_EQ(outcomes, (std::vector<Outcome>{"the pump trips"}));
}

TEST_F(VoiceInputTest, PartialShowsOnlyTheLatestAndIgnoresBundlesWithoutTranscripts) {
    ASSERT_TRUE(Start());
    platform.DeliverPartial(TranscriptBundle({"take"}));
    // Two partials wait for the same frame. The later one wins, and of its alternatives the first,
    // "take a", is shown.
    platform.DeliverPartial(TranscriptBundle({"take a", "taker"}));
    Frame();
    EXPECT_EQ(voice->Partial(), "take a");

    // No bundle, a bundle without a list and an empty list hold no text to show, so they must
    // leave the last partial as it is rather than blank it.
    platform.DeliverPartial(std::nullopt);
    platform.DeliverPartial(RecognitionBundle{});
    platform.DeliverPartial(TranscriptBundle({}));
    platform.DeliverChatter();
    Frame();
    EXPECT_EQ(voice->Partial(), "take a");
    EXPECT_TRUE(voice->IsListening());
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(VoiceInputTest, ResultDescribesItselfBeforeTheCallbackRuns) {
    ASSERT_TRUE(Start());
    // Fails a turn first, so that there is an error code for the next result to clear; otherwise
    // the zero expected below would prove nothing.
    platform.DeliverError(3);
    Frame();
    ASSERT_EQ(voice->LastErrorCode(), 3);
    outcomes.clear();

    ASSERT_TRUE(voice->StartListening([this](const Outcome& text) {
        // These checks run inside the callback: the turn must be closed and the old error cleared
        // before the callback is called, because a caller may read that state there.
        EXPECT_EQ(text, "voltage is low");
        EXPECT_FALSE(voice->IsListening());
        EXPECT_EQ(voice->Partial(), "");
        EXPECT_EQ(voice->LastError(), "");
        EXPECT_EQ(voice->LastErrorCode(), 0);
        EXPECT_FALSE(voice->LastWasSilence());
        outcomes.push_back(text);
    }));
    platform.DeliverPartial(TranscriptBundle({"voltage"}));
    platform.DeliverResults(TranscriptBundle({"voltage is low", "voltage is slow"}));
    Frame();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{"voltage is low"}));
}

TEST_F(VoiceInputTest, ResultWithoutTranscriptIsTheEmptyTextNotAnError) {
    const std::vector<std::pair<const char*, std::optional<RecognitionBundle>>> cases = {
        {"no bundle", std::nullopt},
        {"no list", RecognitionBundle{}},
        {"empty list", TranscriptBundle({})},
    };
    for (const auto& [name, bundle] : cases) {
        SCOPED_TRACE(name);
        outcomes.clear();
        ASSERT_TRUE(Start());
        // Leaves the silence flag set, so the checks after the result show that a result clears
        // it, even one without words.
        platform.DeliverError(7);
        Frame();
        ASSERT_TRUE(voice->LastWasSilence());

        ASSERT_TRUE(Start());
        platform.DeliverResults(bundle);
        Frame();
        EXPECT_EQ(outcomes.back(), Outcome(""));
        EXPECT_EQ(voice->LastErrorCode(), 0);
        EXPECT_FALSE(voice->LastWasSilence());
        EXPECT_FALSE(voice->IsListening());
    }
}

TEST_F(VoiceInputTest, ResultAndErrorPendingAtOneTickAreHandedOverInThatOrder) {
    ASSERT_TRUE(Start());
    Frame();
    platform.DeliverPartial(TranscriptBundle({"send"}));
    platform.DeliverResults(TranscriptBundle({"send"}));
    // Arrives before the frame has taken the result. Neither may be dropped: the text is handed
    // over first, then the error, and the state afterwards describes the error.
    platform.DeliverError(8);
    Frame();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{"send", std::nullopt}));
    EXPECT_FALSE(voice->IsListening());
    EXPECT_EQ(voice->Partial(), "");
    EXPECT_EQ(voice->LastErrorCode(), 8);
    EXPECT_EQ(voice->LastError(), "Speech error 8.");
    EXPECT_FALSE(voice->LastWasSilence());

    // What was handed over is gone from the queue, so another frame brings nothing new.
    Frame();
    EXPECT_EQ(outcomes.size(), 2u);
}

// Codes 6 and 7 count as silence and have no text, as nothing went wrong that the user should read
// about. Codes 9, 100 and 101 have their own sentences, and the others tried, 0 and 12 among them,
// are named by number.
TEST_F(VoiceInputTest, ErrorCodesBecomeTheirTexts) {
    struct Case {
        std::int32_t code;
        bool silence;
        const char* text;
    };
    const Case cases[] = {
        {6, true, ""},
        {7, true, ""},
        {8, false, "Speech error 8."},
        {5, false, "Speech error 5."},
        {0, false, "Speech error 0."},
        {12, false, "Speech error 12."},
        {9, false, "The microphone is not allowed."},
        {100, false, "Speech recognition is not available on this device."},
        {101, false, "Could not start speech recognition."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        outcomes.clear();
        ASSERT_TRUE(Start());
        // Gives the turn a half-heard text, so the check at the end shows that an error wipes it.
        platform.DeliverPartial(TranscriptBundle({"half"}));
        platform.DeliverError(c.code);
        Frame();
        EXPECT_EQ(outcomes, (std::vector<Outcome>{std::nullopt}));
        EXPECT_EQ(voice->LastErrorCode(), c.code);
        EXPECT_EQ(voice->LastWasSilence(), c.silence);
        EXPECT_EQ(voice->LastError(), c.text);
        EXPECT_FALSE(voice->IsListening());
        EXPECT_EQ(voice->Partial(), "");
    }
}

TEST_F(VoiceInputTest, UnavailableRecognitionIsCode100AndTheNextTurnChecksAgain) {
    platform.available = false;
    ASSERT_TRUE(Start());
    Frame();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{std::nullopt}));
    EXPECT_EQ(voice->LastErrorCode(), 100);
    EXPECT_EQ(voice->LastError(), "Speech recognition is not available on this device.");
    EXPECT_EQ(platform.LiveRecognizers(), 0);
    // The turn ends at the first question: no recognizer is created when recognition is not
    // available.
    EXPECT_EQ(platform.Calls(), (Calls{"isRecognitionAvailable"}));

    platform.available = true;
    ASSERT_TRUE(Start());
    Frame();
    Calls expected = {"isRecognitionAvailable"};
    // The negative answer is not remembered. The second turn asks again and then goes through the
    // whole first sequence, so isRecognitionAvailable appears twice in a row.
    expected.insert(expected.end(), FirstTurnCalls.begin(), FirstTurnCalls.end());
    EXPECT_EQ(platform.Calls(), expected);
}

// Each failure is on the platform side of the bridge; none may escape a routine.
TEST_F(VoiceInputTest, PlatformFailuresBecomeCode101AndTheNextTurnRecovers) {
    struct Case {
        const char* name;
        std::atomic<bool>* flag;
        // Recognizers still alive after the failure. One that cannot be given its listener is
        // destroyed again, so none is left; one that merely fails to start is kept for the next
        // turn.
        int recognizersLeft;
    };
    const Case cases[] = {
        {"no activity", &platform.hasActivity, 0},      {"activity throws", &platform.failActivity, 0},
        {"post throws", &platform.failPost, 0},         {"create throws", &platform.failCreate, 0},
        {"register throws", &platform.failRegister, 0}, {"start throws", &platform.failStart, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.Flush();
        // The assignment destroys the previous case's voice input, whose recognizer is then
        // destroyed on the UI thread. The flush below waits for that, so the count of live
        // recognizers starts at zero.
        voice = std::make_unique<VoiceInput>(platform, permissions);
        platform.Flush();
        outcomes.clear();
        // The flags point in opposite directions: hasActivity causes the failure when false, the
        // others when true.
        const bool failing = c.flag != &platform.hasActivity;
        *c.flag = failing;

        ASSERT_TRUE(Start());
        Frame();
        EXPECT_EQ(outcomes, (std::vector<Outcome>{std::nullopt}));
        EXPECT_EQ(voice->LastErrorCode(), 101);
        EXPECT_EQ(voice->LastError(), "Could not start speech recognition.");
        EXPECT_EQ(platform.LiveRecognizers(), c.recognizersLeft);

        *c.flag = !failing;
        ASSERT_TRUE(Start());
        Frame();
        platform.DeliverResults(TranscriptBundle({"works again"}));
        Frame();
        EXPECT_EQ(outcomes.back(), Outcome("works again"));
        // Exactly one recognizer after the recovery, whether the failed turn left one to reuse or
        // a new one had to be made.
        EXPECT_EQ(platform.LiveRecognizers(), 1);
    }
}

TEST_F(VoiceInputTest, StopAndDestructionBeforeAnyTurnDoNothing) {
    // Nothing has been created yet, so neither stopping nor destroying may even ask for the
    // activity.
    voice->Stop();
    Frame();
    voice.reset();
    platform.Flush();
    EXPECT_TRUE(platform.Calls().empty());
    EXPECT_EQ(platform.ActivityRequests(), 0);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(VoiceInputTest, StopAndDestructionWithoutARecognizerMakeNoRecognizerCall) {
    platform.available = false;
    ASSERT_TRUE(Start());
    Frame();
    // Drops the error of the unavailable turn, so that the empty list at the end speaks for Stop
    // and the destruction alone.
    outcomes.clear();
    voice->Stop();
    Frame();
    voice.reset();
    platform.Flush();
    EXPECT_EQ(platform.Calls(), (Calls{"isRecognitionAvailable"}));
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(VoiceInputTest, StopAsksTheRecognizerAndChangesNothingHere) {
    ASSERT_TRUE(Start());
    platform.DeliverPartial(TranscriptBundle({"the belt"}));
    Frame();
    voice->Stop();
    Frame();
    EXPECT_EQ(platform.Calls().back(), "stopListening");
    // Stop merely asks the recognizer to finish. The turn stays open with its partial text until a
    // result or an error arrives.
    EXPECT_TRUE(voice->IsListening());
    EXPECT_EQ(voice->Partial(), "the belt");
    EXPECT_TRUE(outcomes.empty());

    // Even when stopListening throws, nothing may get out of the UI thread's work; the fixture's
    // destructor checks that.
    platform.failStop = true;
    voice->Stop();
    Frame();
    EXPECT_EQ(platform.Calls().back(), "stopListening");
}

TEST_F(VoiceInputTest, StopRightAfterTheFirstStartReachesTheNewRecognizer) {
    // Holds the UI thread's work back, so Stop is called while the recognizer does not exist yet.
    // It must be queued behind the start and act on the recognizer that start creates, not be
    // dropped.
    platform.Pause();
    ASSERT_TRUE(Start());
    voice->Stop();
    platform.Resume();
    Frame();
    Calls expected = FirstTurnCalls;
    expected.push_back("stopListening");
    EXPECT_EQ(platform.Calls(), expected);
}

TEST_F(VoiceInputTest, DestructionDestroysTheRecognizerOnTheUiThread) {
    ASSERT_TRUE(Start());
    Frame();
    voice.reset();
    // The destructor just queues the work; the recognizer is gone once the UI thread has run it.
    platform.Flush();
    EXPECT_EQ(platform.Calls().back(), "destroy");
    EXPECT_EQ(platform.LiveRecognizers(), 0);
}

TEST_F(VoiceInputTest, DestructionWithTheFirstStartStillQueuedLeavesNoRecognizer) {
    platform.Pause();
    ASSERT_TRUE(Start());
    platform.DeliverResults(TranscriptBundle({"too late"}));
    // Destroyed while both the start and the result still wait. The start then runs in full and is
    // followed by "destroy", so no recognizer is left over, and the late result reaches no
    // callback.
    voice.reset();
    platform.Resume();
    platform.Flush();
    Calls expected = FirstTurnCalls;
    expected.push_back("destroy");
    EXPECT_EQ(platform.Calls(), expected);
    EXPECT_EQ(platform.LiveRecognizers(), 0);
    EXPECT_TRUE(outcomes.empty());
}

// The talk flow starts the next turn from inside the callback.
TEST_F(VoiceInputTest, CallbackMayStartTheNextTurn) {
    const std::string tag(64, 'x');  // heap-held, so a freed callback shows under ASan
    std::vector<std::string> heard;
    std::function<void(const Outcome&)> onHeard = [&, tag](const Outcome& text) {
        heard.push_back(text.value_or("<none>"));
        // Replaces the stored callback while that callback is still running. The next line uses
        // the captured tag, so the running copy has to live until it returns.
        voice->StartListening(onHeard);
        heard.back() += tag.substr(0, 1);
    };
    ASSERT_TRUE(voice->StartListening(onHeard));
    platform.DeliverResults(TranscriptBundle({"one"}));
    Frame();
    EXPECT_TRUE(voice->IsListening());
    platform.DeliverResults(TranscriptBundle({"two"}));
    platform.DeliverError(6);
    Frame();
    EXPECT_EQ(heard, (std::vector<std::string>{"onex", "twox", "<none>x"}));
    platform.Flush();
    // The opening start and one more from each of the three callbacks.
    EXPECT_EQ(platform.Intents().size(), 4u);
}

// Partials race the frame loop; each frame may see any newer partial but never an older one.
TEST_F(VoiceInputTest, PartialsRacingTheFrameLoopArriveInOrder) {
    constexpr int Count = 2000;
    ASSERT_TRUE(Start());
    Frame();
    // All partials are queued without waiting and the result comes last, so the UI thread is still
    // working through them while the loop below ticks.
    for (int i = 0; i < Count; ++i) platform.DeliverPartial(TranscriptBundle({std::to_string(i)}));
    platform.DeliverResults(TranscriptBundle({"done"}));

    int last = -1;
    // Calls Tick without a flush, which is what makes the two threads race. The bound on the
    // frames keeps a result that never arrives from hanging the test.
    for (int frame = 0; outcomes.empty() && frame < 1000000; ++frame) {
        voice->Tick();
        // Empty before the first partial and again after the result; std::stoi would throw on it.
        if (voice->Partial().empty()) continue;
        const int seen = std::stoi(voice->Partial());
        // Equal is allowed, since a frame may find nothing newer; numbers may be skipped but must
        // not go back.
        ASSERT_GE(seen, last);
        last = seen;
    }
    Frame();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{"done"}));
}

}  // namespace
}  // namespace tarvex
