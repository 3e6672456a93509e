#include "platform/desktop/tts/EspeakTtsEngine.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/desktop/tts/Espeak.h"

namespace tarvex {

EspeakTtsEngine::EspeakTtsEngine(SpeechSink& sink) : sink(sink) {}

EspeakTtsEngine::~EspeakTtsEngine() { Shutdown(); }

void EspeakTtsEngine::Init(std::function<void(int status)> onInit) {
    if (started) throw std::logic_error("the speech engine is already started");
    sink.Open(EspeakSampleRate());
    started = true;
    worker = std::thread(&EspeakTtsEngine::Run, this, std::move(onInit));
}

int EspeakTtsEngine::Speak(std::string_view text, TtsQueueMode mode, std::string_view /*utteranceId*/) {
    {
        std::lock_guard lock(mutex);
        if (!started || stopping) return TtsError;
        // Before the text is queued, so Audible says at once whether it will be heard.
        sink.Prepare();
        if (mode == TtsQueueMode::Flush) CutAll();
        queue.push_back({++lastNumber, std::string(text)});
    }
    wake.notify_one();
    return TtsSuccess;
}

int EspeakTtsEngine::Stop() {
    std::lock_guard lock(mutex);
    if (!started || stopping) return TtsError;
    CutAll();
    return TtsSuccess;
}

void EspeakTtsEngine::Shutdown() {
    {
        std::lock_guard lock(mutex);
        if (!started || stopping) return;
        CutAll();
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

bool EspeakTtsEngine::IsSpeaking() {
    std::lock_guard lock(mutex);
    // A cut utterance may still be in synthesis for a moment; it is silent already.
    return synthesising > cutUpTo || !queue.empty() || std::chrono::steady_clock::now() < soundsUntil;
}

double EspeakTtsEngine::SecondsUntilQuiet() {
    std::lock_guard lock(mutex);
    if (synthesising > cutUpTo || !queue.empty()) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= soundsUntil) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(soundsUntil - now).count();
}

// The sink is silenced while the lock is held, so the worker cannot start
// the next utterance, and queue its first samples, before the silence.
void EspeakTtsEngine::CutAll() {
    queue.clear();
    cutUpTo = lastNumber;
    sink.Silence(lastNumber);
    soundsUntil = {};
}

void EspeakTtsEngine::Run(std::function<void(int)> onInit) {
    try {
        if (onInit) onInit(TtsSuccess);
    } catch (...) {
        // The listener's failure is its own; speech goes on.
    }
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        const Utterance next = std::move(queue.front());
        queue.pop_front();
        synthesising = next.number;
        lock.unlock();
        Say(next);
        lock.lock();
        synthesising = 0;
    }
}

// Synthesis runs ahead of the sink, so lengths add up from whatever is still to sound.
void EspeakTtsEngine::Sounding(std::uint64_t utterance, std::size_t samples) {
    const auto length =
        std::chrono::nanoseconds(static_cast<std::int64_t>(samples) * 1'000'000'000 / EspeakSampleRate());
    std::lock_guard lock(mutex);
    if (utterance <= cutUpTo) return;
    soundsUntil = std::max(soundsUntil, std::chrono::steady_clock::now()) + length;
}

void EspeakTtsEngine::Say(const Utterance& utterance) {
    const auto isCut = [this, &utterance] { return utterance.number <= cutUpTo.load(); };
    try {
        const bool complete = EspeakSynthesize(utterance.text, [&](std::span<const std::int16_t> samples) {
            if (isCut()) return false;
            sink.Play(utterance.number, samples);
            Sounding(utterance.number, samples.size());
            return true;
        });
        if (complete && !isCut()) sink.Finish(utterance.number);
    } catch (...) {
        // A failed utterance is lost; there is no one on this thread to tell,
        // and the next one may well succeed.
    }
}

}  // namespace tarvex
