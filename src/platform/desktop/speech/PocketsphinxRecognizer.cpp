#include "platform/desktop/speech/PocketsphinxRecognizer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/desktop/speech/Endpointer.h"
#include "platform/desktop/speech/UiThread.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {

namespace {

// 32 ms of audio: short enough for lively partials and a prompt stop.
constexpr std::size_t ChunkSamples = 512;
// Android's usual end-of-speech silence when an intent names none.
constexpr std::int64_t DefaultSilenceMillis = 2000;

std::size_t SamplesFor(double seconds) { return static_cast<std::size_t>(std::max(0.0, seconds) * SpeechSampleRate); }

RecognitionBundle Transcript(std::string text) {
    RecognitionBundle bundle;
    bundle.stringArrayLists.emplace(RecognizerNames::ResultsRecognition, std::vector<std::string>{std::move(text)});
    return bundle;
}

}  // namespace

PocketsphinxRecognizer::PocketsphinxRecognizer(Activity& uiThread, std::unique_ptr<PocketsphinxDecoder> decoder,
                                               std::unique_ptr<NoiseProcessor> noiseProcessor, AudioOpener openAudio,
                                               double noSpeechTimeoutSeconds)
    : uiThread(uiThread),
      decoder(std::move(decoder)),
      frontEnd(std::move(noiseProcessor)),
      openAudio(std::move(openAudio)),
      noSpeechSamples(SamplesFor(noSpeechTimeoutSeconds)),
      worker([this] { Work(); }) {}

PocketsphinxRecognizer::~PocketsphinxRecognizer() { StopWorker(); }

void PocketsphinxRecognizer::SetRecognitionListener(std::shared_ptr<RecognitionListener> listener) {
    slot->listener = std::move(listener);
}

// A second start while a turn runs is refused the way Android refuses it.
void PocketsphinxRecognizer::StartListening(const RecognizerIntent& intent) {
    bool accepted = false;
    {
        std::lock_guard lock(mutex);
        if (quitting) return;
        if (!turnActive) {
            turnActive = true;
            stopRequested = false;
            requested = TurnFrom(intent);
            accepted = true;
        }
    }
    if (accepted) {
        wake.notify_all();
        return;
    }
    Deliver([](RecognitionListener& l) { l.OnError(SpeechRecognizerErrors::RecognizerBusy); });
}

void PocketsphinxRecognizer::StopListening() {
    {
        std::lock_guard lock(mutex);
        if (!turnActive) return;
        stopRequested = true;
    }
    wake.notify_all();
}

// After Destroy no callback reaches the listener, as on Android.
void PocketsphinxRecognizer::Destroy() {
    StopWorker();
    slot->listener.reset();
}

void PocketsphinxRecognizer::StopWorker() {
    {
        std::lock_guard lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

PocketsphinxRecognizer::Turn PocketsphinxRecognizer::TurnFrom(const RecognizerIntent& intent) {
    Turn turn;
    const bool* partial = intent.Extra<bool>(RecognizerNames::ExtraPartialResults);
    turn.partialResults = partial && *partial;
    const std::int64_t* millis = intent.Extra<std::int64_t>(RecognizerNames::ExtraCompleteSilenceMillis);
    if (!millis) millis = intent.Extra<std::int64_t>(RecognizerNames::ExtraPossiblyCompleteSilenceMillis);
    const std::int64_t silence = millis && *millis > 0 ? *millis : DefaultSilenceMillis;
    turn.completeSilenceSamples = static_cast<std::size_t>(silence) * SpeechSampleRate / 1000;
    return turn;
}

void PocketsphinxRecognizer::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return quitting || requested; });
        if (quitting) return;
        const Turn turn = *requested;
        requested.reset();
        lock.unlock();
        RunTurn(turn);
        lock.lock();
    }
}

// The turn is over before its outcome is posted, so a StartListening made in
// answer to the outcome is never refused as busy.
void PocketsphinxRecognizer::RunTurn(const Turn& turn) {
    std::optional<Outcome> outcome;
    try {
        outcome = Listen(turn);
    } catch (const AudioFailure& e) {
        ReportSpeechProblem(e.what());
        outcome = Outcome{SpeechRecognizerErrors::Audio, {}};
    } catch (const std::exception& e) {
        ReportSpeechProblem(e.what());
        outcome = Outcome{SpeechRecognizerErrors::Server, {}};
    }
    try {
        decoder->EndUtterance();
    } catch (const std::exception&) {
        // The utterance is closed either way; the next one starts afresh.
    }
    {
        std::lock_guard lock(mutex);
        turnActive = false;
    }
    if (!outcome) return;
    if (outcome->error != 0) {
        Deliver([code = outcome->error](RecognitionListener& l) { l.OnError(code); });
    } else {
        Deliver([b = Transcript(std::move(outcome->text))](RecognitionListener& l) { l.OnResults(&b); });
    }
}

// No outcome when the recognizer is being destroyed.
std::optional<PocketsphinxRecognizer::Outcome> PocketsphinxRecognizer::Listen(const Turn& turn) {
    auto audio = openAudio();
    Deliver([](RecognitionListener& l) { l.OnReadyForSpeech(nullptr); });
    decoder->StartUtterance();
    frontEnd.Drop();
    Endpointer endpointer(turn.completeSilenceSamples, noSpeechSamples);
    std::array<std::int16_t, ChunkSamples> chunk{};
    std::string lastPartial;
    std::size_t consumed = 0;
    const auto began = std::chrono::steady_clock::now();
    while (!stopRequested) {
        if (quitting) return std::nullopt;
        const std::size_t n = audio->Read(chunk);
        if (n == 0) continue;
        consumed += n;
        const VoiceFrontEnd::Cleaned cleaned = frontEnd.Clean({chunk.data(), n});
        if (cleaned.samples.empty()) continue;
        decoder->Process(cleaned.samples);
        const auto step = endpointer.Feed(cleaned.samples.size(), HearsSpeech(endpointer, cleaned.voice));
        if (step == Endpointer::Step::BeginningOfSpeech)
            Deliver([](RecognitionListener& l) { l.OnBeginningOfSpeech(); });
        if (turn.partialResults && endpointer.HeardSpeech()) OfferPartial(lastPartial);
        if (step == Endpointer::Step::SpeechTimeout) return Outcome{SpeechRecognizerErrors::SpeechTimeout, {}};
        if (step == Endpointer::Step::EndOfSpeech) break;
        WaitForPace(audio->Pace(), began, consumed);
    }
    if (quitting) return std::nullopt;
    Deliver([](RecognitionListener& l) { l.OnEndOfSpeech(); });
    decoder->EndUtterance();
    std::string text = decoder->Hypothesis();
    if (text.empty()) return Outcome{SpeechRecognizerErrors::NoMatch, {}};
    return Outcome{0, std::move(text)};
}

// A knock or a word's first sound is no speech yet: until a turn has heard
// speech, the decoder must confirm the voice with a hypothesis, or a quiet
// room ends the turn as "no match" instead of the speech time-out.
bool PocketsphinxRecognizer::HearsSpeech(const Endpointer& endpointer, const std::vector<bool>& voice) {
    if (std::find(voice.begin(), voice.end(), true) == voice.end()) return false;
    return endpointer.HeardSpeech() || !decoder->Hypothesis().empty();
}

void PocketsphinxRecognizer::OfferPartial(std::string& lastPartial) {
    std::string text = decoder->Hypothesis();
    if (text.empty() || text == lastPartial) return;
    lastPartial = text;
    Deliver([b = Transcript(std::move(text))](RecognitionListener& l) { l.OnPartialResults(&b); });
}

// Holds a recording to the pace of a live microphone (or a multiple of it).
void PocketsphinxRecognizer::WaitForPace(double pace, std::chrono::steady_clock::time_point began,
                                         std::size_t consumed) {
    if (pace <= 0.0) return;
    const std::chrono::duration<double> audioTime(static_cast<double>(consumed) / SpeechSampleRate / pace);
    const auto due = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(audioTime);
    std::unique_lock lock(mutex);
    wake.wait_until(lock, due, [this] { return stopRequested || quitting; });
}

void PocketsphinxRecognizer::Deliver(std::function<void(RecognitionListener&)> call) {
    uiThread.RunOnUiThread([slot = slot, call = std::move(call)] {
        if (slot->listener) call(*slot->listener);
    });
}

}  // namespace tarvex
