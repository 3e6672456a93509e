/*
 * Sends numbered texts to a worker and schedules the samples that come back on an AudioContext,
 * each piece starting where the one before ends. The state of both sides meets in
 * Module.tarvexSpeech, which exists from a successful Init until Shutdown; the started flag keeps
 * the other methods away from it outside that time. Utterance numbers only grow, so a single
 * number, cut, tells the samples still wanted from those to drop.
 */
#include "platform/web/WebAudioTts.h"

#include <emscripten/emscripten.h>

#include <string>

namespace tarvex {
namespace {

// clang-format off
EM_JS(int, SpeechStart, (), {
    if (typeof Worker === "undefined" || !(window.AudioContext || window.webkitAudioContext)) return 0;
    const s = Module.tarvexSpeech = {cut: 0, pending: new Set(), sources: [], endAt: 0, rate: 0, samples: 0,
                                     context: null, worker: new Worker("tarvex-speech-worker.js")};
    s.audio = () => {
        if (!s.context) s.context = new (window.AudioContext || window.webkitAudioContext)();
        if (s.context.state === "suspended") s.context.resume().catch(() => {});
        return s.context;
    };
    s.silence = () => {
        for (const source of s.sources) { try { source.stop(); } catch (e) {} }
        s.sources = [];
        s.endAt = 0;
    };
    s.worker.onmessage = (event) => {
        const m = event.data;
        if (m.ready) {
            // The rate stays 0 until this message, and samples are dropped while it is 0.
            s.rate = m.rate;
            if (!m.rate) console.warn("Speech output cannot start: espeak-ng found no voice data");
            return;
        }
        if (m.done) {
            // Done means the worker has finished with the text; its audio may still be playing,
            // which endAt tracks.
            s.pending.delete(m.utterance);
            if (m.problem) console.warn("Speech output failed: " + m.problem);
            return;
        }
        if (m.utterance <= s.cut || !s.rate) return;
        const context = s.audio();
        // Audio the browser holds back (no touch yet) would pile up as speech never heard.
        if (context.state !== "running") return;
        const buffer = context.createBuffer(1, m.samples.length, s.rate);
        const channel = buffer.getChannelData(0);
        for (let i = 0; i < m.samples.length; ++i) channel[i] = m.samples[i] / 32768;
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(context.destination);
        const at = Math.max(context.currentTime, s.endAt);
        source.start(at);
        s.endAt = at + buffer.duration;
        s.samples += m.samples.length;
        s.sources.push(source);
        source.onended = () => { s.sources = s.sources.filter((x) => x !== source); };
    };
    // A phone lets a page sound only after a touch: the first one wakes the audio.
    window.addEventListener("pointerdown", () => s.audio(), {once: true, capture: true});
    return 1;
});

EM_JS(void, SpeechSay, (double utterance, const char* text, int flush), {
    const s = Module.tarvexSpeech;
    if (flush) {
        // Flushing with utterance 5 sets cut to 4: late samples of 4 and below are dropped, while
        // those of 5 pass.
        s.cut = utterance - 1;
        s.pending.clear();
        s.silence();
    }
    s.pending.add(utterance);
    s.worker.postMessage({utterance: utterance, text: UTF8ToString(text)});
});

// Here the newest utterance is cut too: after a stop at 5, the next sound can come from 6. The
// worker is not told, so its remaining samples are dropped as they arrive.
EM_JS(void, SpeechStop, (double upTo), {
    const s = Module.tarvexSpeech;
    s.cut = upTo;
    s.pending.clear();
    s.silence();
});

// Speech counts as sounding while the worker still owes a done, or while scheduled audio is left:
// with the clock at 3.0 s and endAt at 3.4 s it still sounds.
EM_JS(int, SpeechSounding, (), {
    const s = Module.tarvexSpeech;
    return s.pending.size > 0 || (s.context && s.context.currentTime < s.endAt) ? 1 : 0;
});

EM_JS(void, SpeechEnd, (), {
    const s = Module.tarvexSpeech;
    s.silence();
    s.worker.terminate();
    if (s.context) s.context.close();
    delete Module.tarvexSpeech;
});
// clang-format on

}  // namespace

void WebAudioTts::Init(std::function<void(int status)> onInit) {
    started = SpeechStart() != 0;
    // The worker loads the voices by itself; what is said meanwhile waits for it.
    onInit(started ? TtsSuccess : TtsError);
}

int WebAudioTts::Speak(std::string_view text, TtsQueueMode mode, std::string_view) {
    if (!started) return TtsError;
    const std::string copy(text);
    // The count is raised before the call, so the first utterance is 1 and lies above the initial
    // cut of 0. A double holds these integers exactly up to 2^53.
    SpeechSay(static_cast<double>(++lastUtterance), copy.c_str(), mode == TtsQueueMode::Flush ? 1 : 0);
    return TtsSuccess;
}

int WebAudioTts::Stop() {
    if (started) SpeechStop(static_cast<double>(lastUtterance));
    return TtsSuccess;
}

bool WebAudioTts::IsSpeaking() { return started && SpeechSounding() != 0; }

bool WebAudioTts::Audible() { return started; }

void WebAudioTts::Shutdown() {
    // SpeechEnd deletes the shared state, so started must go false with it, or a later call would
    // reach for an object that is gone.
    if (started) SpeechEnd();
    started = false;
}

}  // namespace tarvex
