/*
 * Checks the bookkeeping that tells who has the microphone and what the speakers play.
 * MicrophoneUse keeps a timeline of speech output and the state of dictation; SpeakingSink feeds
 * the first from the audio it passes on, and SharedMicrophoneRecognizer feeds the second from
 * recognizer starts and outcomes. Most checks hand in explicit time points, so seconds of speech
 * are tested without waiting for them. The fakes stand where the sound device and the platform's
 * recognizer would be, and record what reaches them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/desktop/glasses/MicrophoneUse.h"
#include "platform/desktop/tts/RecordingSpeechSink.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Clock = MicrophoneUse::Clock;

// The second piece is handed over at 100 ms but starts when the first ends, so speech lasts until
// 1000 + 500 = 1500 ms and the echo tail counts from there. The end is exclusive: one millisecond
// before it the room still sounds, at it no longer. Speech given after the queue has run dry
// starts at its own time, here 3 s, not at the old end.
TEST(MicrophoneUse, SpeechKeepsTheRoomBusyForItsLengthAndTheEcho) {
    MicrophoneUse use;
    const Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(use.Sounding(t0));
    use.Speaking(1s, t0);
    use.Speaking(500ms, t0 + 100ms);  // queued behind the first second
    EXPECT_TRUE(use.Sounding(t0 + 1500ms + MicrophoneUse::EchoTail - 1ms));
    EXPECT_FALSE(use.Sounding(t0 + 1500ms + MicrophoneUse::EchoTail));
    use.Speaking(1s, t0 + 3s);  // after a pause, from then on
    EXPECT_TRUE(use.Sounding(t0 + 3900ms));
    EXPECT_FALSE(use.Dictating(t0 + 3900ms)) << "speech output is not dictation";
}

// Nine of the ten seconds are still to come when the speech is silenced. The tail must count from
// the moment of silencing, not from the end that was planned.
TEST(MicrophoneUse, SilencingEndsTheSpeechLeavingOnlyTheEcho) {
    MicrophoneUse use;
    const Clock::time_point t0 = Clock::now();
    use.Speaking(10s, t0);
    use.Silenced(t0 + 1s);
    EXPECT_TRUE(use.Sounding(t0 + 1s + MicrophoneUse::EchoTail - 1ms));
    EXPECT_FALSE(use.Sounding(t0 + 1s + MicrophoneUse::EchoTail));
}

// The echo canceller is handed what sounded while the microphone heard: the
// speech queued behind what still plays sounds later, a pause sounds as
// silence, and silenced speech never sounds. 16 samples are 1 ms.
TEST(MicrophoneUse, KeepsWhatPlaysWhenItSoundsForTheEchoCanceller) {
    // The timeline is first from 0 to 10 ms, second from 10 to 20, silence from 20 to 30 and third
    // from 30 to 50. Each piece has one constant sample value, so any sample read back tells which
    // piece it came from.
    MicrophoneUse use;
    const Clock::time_point t0 = Clock::now();
    const std::vector<std::int16_t> first(160, 1), second(160, 2), third(320, 3);
    use.Speaking(10ms, t0, first);
    use.Speaking(10ms, t0 + 5ms, second);  // queued: sounds from 10 ms
    use.Speaking(20ms, t0 + 30ms, third);  // after a pause of 10 ms
    // Reads the given number of samples that end at the given time: 320 samples up to 20 ms cover
    // 0 to 20 ms.
    const auto heard = [&use](std::size_t count, Clock::time_point end) { return use.PlayedBefore(count, end); };
    EXPECT_EQ(heard(80, t0 - 1ms), std::vector<std::int16_t>(80, 0)) << "before anything played";
    const auto upTo20 = heard(320, t0 + 20ms);
    EXPECT_EQ(std::vector<std::int16_t>(upTo20.begin(), upTo20.begin() + 160), first);
    EXPECT_EQ(std::vector<std::int16_t>(upTo20.begin() + 160, upTo20.end()), second);
    EXPECT_EQ(heard(160, t0 + 30ms), std::vector<std::int16_t>(160, 0)) << "the pause";
    // Cuts the third piece in half. The window read next runs from 30 to 50 ms, so its first 160
    // samples are the piece and the last 160, after the cut, must be zeros.
    use.Silenced(t0 + 40ms);
    const auto cut = heard(320, t0 + 50ms);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), 3), 160) << "only what sounded before the silence";
    EXPECT_EQ(std::count(cut.begin() + 160, cut.end(), 0), 160);
}

// At a rate of 1000 the thousand samples last one second. The time is taken before Play, so 900 ms
// later is sure to fall within the speech.
TEST(SpeakingSink, CountsWhatWillSoundAndPassesEverythingOn) {
    MicrophoneUse use;
    RecordingSpeechSink real;
    SpeakingSink sink(real, use);
    sink.Open(1000);
    const std::vector<std::int16_t> second(1000, 1);
    const Clock::time_point before = Clock::now();
    sink.Play(1, second);
    EXPECT_TRUE(use.Sounding(before + 900ms));
    sink.Silence(1);
    // The silenced utterance's late samples never sound, so they keep nobody waiting.
    sink.Play(1, second);
    // Had the late samples been counted, the room would stay busy for another second and its echo.
    // They still reach the real sink, which is why it was offered utterance 1 twice.
    EXPECT_FALSE(use.Sounding(Clock::now() + MicrophoneUse::EchoTail + 1ms));
    EXPECT_EQ(real.offered[1], 2);
    EXPECT_EQ(real.sampleRate, 1000);
}

// Without sound output (the sink hears nothing, as when no device opened),
// an answer fills no room: voice commands are heard at once.
TEST(SpeakingSink, WithoutSoundOutputNothingSounds) {
    // Ten thousand samples would fill ten seconds if they were counted. Neither the busy time nor
    // the echo canceller's record may take them in when the sink is not audible.
    MicrophoneUse use;
    RecordingSpeechSink real;
    real.audible = false;
    SpeakingSink sink(real, use);
    sink.Open(1000);
    sink.Play(1, std::vector<std::int16_t>(10000, 1));
    EXPECT_FALSE(use.Sounding());
    EXPECT_EQ(use.PlayedBefore(16, Clock::now() + 1s), std::vector<std::int16_t>(16, 0));
    EXPECT_EQ(real.offered[1], 1) << "the sink is still given the speech";
}

// A recognizer that records the listener it was given.
class OneRecognizer final : public SpeechRecognizer {
public:
    // Kept so that the test can report outcomes itself, in the recognizer's place, through
    // whatever listener the shared recognizer installs.
    void SetRecognitionListener(std::shared_ptr<RecognitionListener> l) override { listener = std::move(l); }
    void StartListening(const RecognizerIntent&) override { ++starts; }
    void StopListening() override {}
    void Destroy() override {}
    std::shared_ptr<RecognitionListener> listener;
    int starts = 0;
};

class OnePlatform final : public SpeechRecognizerPlatform {
public:
    std::shared_ptr<Activity> CurrentActivity() override { return nullptr; }
    bool IsRecognitionAvailable(Activity&) override { return true; }
    // Hands out the same recognizer at each call, so the test can reach the one behind the shared
    // wrapper.
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity&) override { return recognizer; }
    std::shared_ptr<OneRecognizer> recognizer = std::make_shared<OneRecognizer>();
};

// Stands at the app's end and counts outcomes, to show that the wrapper passes them on as well as
// acting on them.
class QuietListener final : public RecognitionListener {
public:
    void OnReadyForSpeech(const RecognitionBundle*) override {}
    void OnBeginningOfSpeech() override {}
    void OnRmsChanged(float) override {}
    void OnBufferReceived(std::span<const std::uint8_t>) override {}
    void OnEndOfSpeech() override {}
    void OnError(std::int32_t) override { ++errors; }
    void OnResults(const RecognitionBundle*) override { ++results; }
    void OnPartialResults(const RecognitionBundle*) override {}
    void OnEvent(std::int32_t, const RecognitionBundle*) override {}
    int errors = 0;
    int results = 0;
};

// Outcomes go in at the platform's listener and come out at the app's, with MicrophoneUse updated
// on the way. The listener has to be set before the first outcome, since the test calls through
// the stored pointer.
TEST(SharedMicrophoneRecognizer, ATurnHoldsTheMicrophoneUntilItsOutcome) {
    MicrophoneUse use;
    OnePlatform platform;
    SharedMicrophoneRecognizer shared(platform, use);
    struct NoActivity final : Activity {
        // Runs the routine at once on the calling thread, so nothing is left pending between the
        // steps.
        void RunOnUiThread(std::function<void()> routine) override { routine(); }
    } activity;
    auto recognizer = shared.CreateSpeechRecognizer(activity);
    auto listener = std::make_shared<QuietListener>();
    recognizer->SetRecognitionListener(listener);
    RecognizerIntent intent;

    recognizer->StartListening(intent);
    EXPECT_TRUE(use.Dictating());
    platform.recognizer->listener->OnError(SpeechRecognizerErrors::RecognizerBusy);
    EXPECT_TRUE(use.Dictating()) << "a refused second start leaves the turn running";
    platform.recognizer->listener->OnResults(nullptr);
    EXPECT_TRUE(use.Dictating()) << "the next turn of the dictation may follow at once";
    // After a result the turn is held for TurnGap more. The clock is read again after the result,
    // so this point lies at or past the end of that gap.
    EXPECT_FALSE(use.Dictating(Clock::now() + MicrophoneUse::TurnGap));
    recognizer->StartListening(intent);
    platform.recognizer->listener->OnError(SpeechRecognizerErrors::NoMatch);
    EXPECT_FALSE(use.Dictating(Clock::now() + MicrophoneUse::TurnGap));
    // The busy error is counted too: it does not end the turn, but the app is still told of it.
    // The other error is the NoMatch that ended the second turn.
    EXPECT_EQ(listener->errors, 2);
    EXPECT_EQ(listener->results, 1);
    EXPECT_EQ(platform.recognizer->starts, 2);
}

}  // namespace
}  // namespace tarvex
