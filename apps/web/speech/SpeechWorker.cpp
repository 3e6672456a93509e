// The browser edition's speech synthesiser: espeak-ng in a worker of its
// own, so a long answer is synthesised without stopping the app's frames.
// The page (tarvex-speech-worker.js) hands it one utterance at a time; each
// chunk of samples goes back to the page as it is made, and the page plays
// them. The same synthesis code as the desktop's.

#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <span>

#include "platform/desktop/tts/Espeak.h"

namespace {

// clang-format off
EM_JS(void, PostSamples, (double utterance, const std::int16_t* samples, int count), {
    const copy = HEAP16.slice(samples >> 1, (samples >> 1) + count);
    postMessage({utterance: utterance, samples: copy}, [copy.buffer]);
});

EM_JS(void, PostEnd, (double utterance, int spoken, const char* problem), {
    postMessage({utterance: utterance, done: true, spoken: !!spoken, problem: UTF8ToString(problem)});
});
// clang-format on

}  // namespace

extern "C" {

// The rate of the samples, or 0 when espeak-ng cannot start (no voice data).
EMSCRIPTEN_KEEPALIVE int tarvex_speech_rate() {
    try {
        return tarvex::EspeakSampleRate();
    } catch (const std::exception&) {
        return 0;
    }
}

EMSCRIPTEN_KEEPALIVE void tarvex_speech_say(double utterance, const char* text) {
    try {
        const bool spoken = tarvex::EspeakSynthesize(text, [utterance](std::span<const std::int16_t> samples) {
            PostSamples(utterance, samples.data(), static_cast<int>(samples.size()));
            return true;
        });
        PostEnd(utterance, spoken ? 1 : 0, "");
    } catch (const std::exception& e) {
        PostEnd(utterance, 0, e.what());
    }
}

}  // extern "C"

int main() { return 0; }
