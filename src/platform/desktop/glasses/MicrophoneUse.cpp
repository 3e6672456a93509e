/*
 * Keeps track of when dictation holds the microphone and when the app's own speech is sounding.
 * Wrappers around the speech recognizer and its listener mark where a turn begins and ends, and a
 * wrapper around the audio sink reports speech as it is handed over to play. MicrophoneUse turns
 * these reports into points in time and a 16 kHz record of the speech, which PlayedBefore hands
 * out in step with the microphone and then discards. One mutex guards the times and the record.
 */
#include "platform/desktop/glasses/MicrophoneUse.h"

#include <algorithm>

#include "platform/desktop/audio/Resample.h"

namespace tarvex {
namespace {

// Forwards every callback, and tells `use` when the turn is over.
class TurnListener final : public RecognitionListener {
public:
    TurnListener(std::shared_ptr<RecognitionListener> real, MicrophoneUse& use) : real(std::move(real)), use(use) {}

    void OnReadyForSpeech(const RecognitionBundle* params) override { real->OnReadyForSpeech(params); }
    void OnBeginningOfSpeech() override { real->OnBeginningOfSpeech(); }
    void OnRmsChanged(float rmsdB) override { real->OnRmsChanged(rmsdB); }
    void OnBufferReceived(std::span<const std::uint8_t> buffer) override { real->OnBufferReceived(buffer); }
    void OnEndOfSpeech() override { real->OnEndOfSpeech(); }
    // A start refused as busy leaves the running turn running.
    void OnError(std::int32_t error) override {
        if (error != SpeechRecognizerErrors::RecognizerBusy) use.TurnEnded();
        real->OnError(error);
    }
    void OnResults(const RecognitionBundle* results) override {
        // Ended before the results are passed on: a listener may start the next turn from inside
        // its callback, and ending afterwards would clear that new turn's mark.
        use.TurnEnded();
        real->OnResults(results);
    }
    void OnPartialResults(const RecognitionBundle* partial) override { real->OnPartialResults(partial); }
    void OnEvent(std::int32_t type, const RecognitionBundle* params) override { real->OnEvent(type, params); }

private:
    std::shared_ptr<RecognitionListener> real;
    MicrophoneUse& use;
};

class TurnRecognizer final : public SpeechRecognizer {
public:
    TurnRecognizer(std::shared_ptr<SpeechRecognizer> real, MicrophoneUse& use) : real(std::move(real)), use(use) {}

    void SetRecognitionListener(std::shared_ptr<RecognitionListener> listener) override {
        // TurnListener forwards without a null check, so a null listener is passed on as null, not
        // wrapped.
        real->SetRecognitionListener(listener ? std::make_shared<TurnListener>(std::move(listener), use) : nullptr);
    }
    void StartListening(const RecognizerIntent& intent) override {
        // Marked first, so that an error delivered during the real start ends a turn already
        // begun.
        use.TurnStarted();
        real->StartListening(intent);
    }
    // The turn runs on after a stop, until results or an error arrive.
    void StopListening() override { real->StopListening(); }
    void Destroy() override {
        real->Destroy();
        use.TurnEnded();
    }

private:
    std::shared_ptr<SpeechRecognizer> real;
    MicrophoneUse& use;
};

}  // namespace

// Between two turns of one dictation the microphone is still the dictation's.
bool MicrophoneUse::Dictating(Clock::time_point now) const {
    // TurnEnded clears this flag under the mutex, so a caller that sees it cleared waits below for
    // the new turnEndedAt and finds no gap between the two.
    if (turnRunning) return true;
    std::lock_guard lock(mutex);
    return now < turnEndedAt + TurnGap;
}

bool MicrophoneUse::Sounding(Clock::time_point now) const {
    std::lock_guard lock(mutex);
    return now < speakingUntil + EchoTail;
}

void MicrophoneUse::TurnEnded(Clock::time_point now) {
    std::lock_guard lock(mutex);
    turnRunning = false;
    turnEndedAt = now;
}

namespace {

constexpr int ReferenceRate = 16000;

std::ptrdiff_t SamplesIn(MicrophoneUse::Clock::duration d) {
    return static_cast<std::ptrdiff_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() * ReferenceRate /
                                       1'000'000'000);
}

}  // namespace

// Synthesis runs ahead of the speakers, so lengths add up from whatever is
// still to sound.
void MicrophoneUse::Speaking(std::chrono::nanoseconds length, Clock::time_point now,
                             std::span<const std::int16_t> echoReference) {
    std::lock_guard lock(mutex);
    const Clock::time_point start = std::max(speakingUntil, now);
    speakingUntil = start + length;
    if (echoReference.empty()) return;
    if (reference.empty()) referenceStart = start;
    // Silence fills the time between pieces, so that an index in the reference stays a time. With
    // 16000 samples held and the next piece starting 1.5 s after referenceStart, 24000 - 16000 =
    // 8000 zeros go in.
    const std::ptrdiff_t gap = SamplesIn(start - referenceStart) - static_cast<std::ptrdiff_t>(reference.size());
    if (gap > 0) reference.insert(reference.end(), static_cast<std::size_t>(gap), std::int16_t{0});
    reference.insert(reference.end(), echoReference.begin(), echoReference.end());
}

void MicrophoneUse::Silenced(Clock::time_point now) {
    std::lock_guard lock(mutex);
    speakingUntil = std::min(speakingUntil, now);
    // What has sounded by now stays, since PlayedBefore may still ask for it; only the part not
    // yet played is cut.
    const std::ptrdiff_t keep = std::max<std::ptrdiff_t>(0, SamplesIn(now - referenceStart));
    if (static_cast<std::size_t>(keep) < reference.size()) reference.resize(static_cast<std::size_t>(keep));
}

// Samples outside the reference come back as zeros. For 512 samples ending 0.1 s after
// referenceStart, first is 1600 - 512 = 1088, so 1088 to 1599 are returned and the first 1600
// dropped. Calls must therefore move forward in time.
std::vector<std::int16_t> MicrophoneUse::PlayedBefore(std::size_t count, Clock::time_point end) {
    std::vector<std::int16_t> played(count, 0);
    std::lock_guard lock(mutex);
    // Where the first of the samples falls in the reference; negative: before it.
    const std::ptrdiff_t first = SamplesIn(end - referenceStart) - static_cast<std::ptrdiff_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(i);
        if (at >= 0 && at < static_cast<std::ptrdiff_t>(reference.size()))
            played[i] = reference[static_cast<std::size_t>(at)];
    }
    const std::ptrdiff_t done = std::clamp<std::ptrdiff_t>(first + static_cast<std::ptrdiff_t>(count), 0,
                                                           static_cast<std::ptrdiff_t>(reference.size()));
    reference.erase(reference.begin(), reference.begin() + done);
    // The start moves by the time of the dropped samples, 62,500 ns each, so the remaining ones
    // keep their times.
    referenceStart +=
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(done * 1'000'000'000 / ReferenceRate));
    return played;
}

std::shared_ptr<SpeechRecognizer> SharedMicrophoneRecognizer::CreateSpeechRecognizer(Activity& context) {
    std::shared_ptr<SpeechRecognizer> recognizer = real.CreateSpeechRecognizer(context);
    if (!recognizer) return nullptr;
    return std::make_shared<TurnRecognizer>(std::move(recognizer), use);
}

void SpeakingSink::Open(int sampleRate) {
    real.Open(sampleRate);
    rate = sampleRate;
}

void SpeakingSink::Play(std::uint64_t utterance, std::span<const std::int16_t> samples) {
    const int r = rate;
    // Samples of a silenced utterance are dropped by the sink and never sound,
    // and nothing sounds from a sink that has no sound output.
    if (utterance > silencedUpTo && r > 0 && real.Audible()) {
        const PcmAudio reference = Resample(PcmAudio{r, {samples.begin(), samples.end()}}, 16000);
        use.Speaking(std::chrono::nanoseconds(static_cast<std::int64_t>(samples.size()) * 1'000'000'000 / r),
                     MicrophoneUse::Clock::now(), reference.samples);
    }
    real.Play(utterance, samples);
}

void SpeakingSink::Silence(std::uint64_t upTo) {
    // Raised before the cut, so that a later Play of a silenced utterance adds nothing back; a
    // lower upTo never brings it down.
    silencedUpTo = std::max<std::uint64_t>(silencedUpTo, upTo);
    use.Silenced();
    real.Silence(upTo);
}

}  // namespace tarvex
