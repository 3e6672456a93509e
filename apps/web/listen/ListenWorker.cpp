// The browser edition's speech recognizer: pocketsphinx with the desktop's
// decoder, dictation model and voice front end, in a worker of its own so
// decoding never holds up the app's frames. The page (tarvex-listen-worker.js)
// starts a turn, hands over the microphone's 16 kHz audio as it comes and may
// stop the turn; the turn ends where the desktop's ends (the same end-pointing
// on counted samples), with the same outcomes and error codes, posted back to
// the page as events.
//
// The glasses' voice commands listen here too, without pause: the desktop's
// command spotter and grammar hear the page's second microphone stream for
// the phrases the app handed over last, and are deaf while a dictation turn
// runs, as on the desktop.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/GlassesVoice.h"
#include "platform/SpeechRecognizerPlatform.h"
#include "platform/desktop/audio/VoiceFrontEnd.h"
#include "platform/desktop/glasses/CommandGrammar.h"
#include "platform/desktop/glasses/CommandSpotter.h"
#include "platform/desktop/glasses/SpokenNames.h"
#include "platform/desktop/speech/Endpointer.h"
#include "platform/desktop/speech/PocketsphinxDecoder.h"
#include "platform/desktop/speech/SpeechOptions.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {

// The browser's own echo canceller cleans the microphone (the page asks
// getUserMedia for it); the front end here keeps the desktop's room level
// and voice decisions on top of it.
std::unique_ptr<NoiseProcessor> MakeWebRtcProcessor() { throw std::runtime_error("no WebRTC processing in a browser"); }
std::unique_ptr<NoiseProcessor> MakeSpeexProcessor() { throw std::runtime_error("no Speex processing in a browser"); }

namespace {

// clang-format off
EM_JS(void, PostEvent, (const char* kind, int code, const char* text), {
    postMessage({kind: UTF8ToString(kind), code: code, text: UTF8ToString(text)});
});

EM_JS(void, PostGlassesEvent, (const char* kind, const char* text), {
    postMessage({glasses: true, kind: UTF8ToString(kind), text: UTF8ToString(text)});
});
// clang-format on

void Post(const char* kind, int code = 0, const std::string& text = "") { PostEvent(kind, code, text.c_str()); }

// The phrases of a newline-separated list.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A browser's microphone gives digital silence until its sound flows; the
// front end learns the room's level from its first frame, and from such
// silence it took the room's hiss for a voice for seconds (a command heard
// as part of a long utterance and let go).
class FirstSound {
public:
    // The samples from the microphone's first sound on.
    std::span<const std::int16_t> Sound(std::span<const std::int16_t> samples) {
        if (heard) return samples;
        const auto sound = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
        heard = sound != samples.end();
        return samples.subspan(static_cast<std::size_t>(sound - samples.begin()));
    }

private:
    bool heard = false;
};

class ListenTurns {
public:
    void Start(bool partialResults, std::size_t silenceSamples, std::size_t noSpeechSamples) {
        if (!Ready()) return;
        try {
            decoder->StartUtterance();
            frontEnd.Drop();
            endpointer.emplace(silenceSamples, noSpeechSamples);
            partial = partialResults;
            lastPartial.clear();
            Post("ready");
        } catch (const std::exception& e) {
            Fail(SpeechRecognizerErrors::Server, e.what());
        }
    }

    void Audio(std::span<const std::int16_t> samples) {
        if (!endpointer) return;
        try {
            const VoiceFrontEnd::Cleaned cleaned = frontEnd.Clean(dictationRoom.Sound(samples));
            if (cleaned.samples.empty()) return;
            decoder->Process(cleaned.samples);
            const auto step = endpointer->Feed(cleaned.samples.size(), HearsSpeech(cleaned.voice));
            if (step == Endpointer::Step::BeginningOfSpeech) Post("begin");
            if (partial && endpointer->HeardSpeech()) OfferPartial();
            if (step == Endpointer::Step::SpeechTimeout) return Fail(SpeechRecognizerErrors::SpeechTimeout);
            if (step == Endpointer::Step::EndOfSpeech) Finish();
        } catch (const std::exception& e) {
            Fail(SpeechRecognizerErrors::Server, e.what());
        }
    }

    // The technician's stop ends the turn with what was heard so far.
    void Stop() {
        if (!endpointer) return;
        try {
            Finish();
        } catch (const std::exception& e) {
            Fail(SpeechRecognizerErrors::Server, e.what());
        }
    }

    // The microphone failed or was taken away: the turn ends without a result.
    void Abandon(int code) {
        if (endpointer) Fail(code);
    }

    // What the glasses listen for from now on: the screen's offer, or while
    // the app's voice sounds (`reading`) only its stop phrase, as on the
    // desktop; `drop`: what was heard meanwhile was the app's own voice. The
    // model loads with the first offer, and the page opens the glasses'
    // microphone once it is "listening".
    void Commands(const GlassesOffer& next, bool reading, bool drop) {
        if (glassesFailed) return;
        try {
            if (!spotter) {
                spotter = std::make_unique<CommandSpotter>("/model/en-us", MakeNoiseProcessor(NoiseProcessing::None));
                PostGlassesEvent("listening", "");
            }
            if (drop) spotter->Drop();
            if (offer && *offer == next && reading == wasReading) return;
            offer = next;
            wasReading = reading;
            ListenFor(*spotter, next, reading);
        } catch (const std::exception& e) {
            GlassesFailed(e.what());
        }
    }

    void GlassesAudio(std::span<const std::int16_t> samples) {
        if (!spotter) return;
        try {
            // Dictation has the microphone: the room's sound goes unheard.
            if (endpointer) return spotter->Drop();
            samples = glassesRoom.Sound(samples);
            const std::optional<std::string> phrase = spotter->Feed(samples);
            // What each utterance was heard as goes to the console, to compare with the desktop's.
            if (const auto& last = spotter->Last();
                last && (!heard || last->seconds != heard->seconds || last->words != heard->words)) {
                heard = last;
                PostGlassesEvent("heard", (last->words + (last->accepted ? "" : " (let go)")).c_str());
            }
            if (phrase) PostGlassesEvent("command", phrase->c_str());
        } catch (const std::exception& e) {
            GlassesFailed(e.what());
        }
    }

private:
    bool Ready() {
        if (decoder) return true;
        try {
            SpeechOptions options;
            options.modelDir = "/model/en-us";
            decoder = std::make_unique<PocketsphinxDecoder>(options);
            return true;
        } catch (const std::exception& e) {
            Post("problem", 0, e.what());
            Post("error", SpeechRecognizerErrors::Server);
            return false;
        }
    }

    // As on the desktop: until a turn has heard speech, the decoder must
    // confirm the voice with a hypothesis.
    bool HearsSpeech(const std::vector<bool>& voice) {
        if (std::find(voice.begin(), voice.end(), true) == voice.end()) return false;
        return endpointer->HeardSpeech() || !decoder->Hypothesis().empty();
    }

    void OfferPartial() {
        std::string text = decoder->Hypothesis();
        if (text.empty() || text == lastPartial) return;
        lastPartial = text;
        Post("partial", 0, text);
    }

    void Finish() {
        endpointer.reset();
        Post("end");
        decoder->EndUtterance();
        const std::string text = decoder->Hypothesis();
        if (text.empty()) return Post("error", SpeechRecognizerErrors::NoMatch);
        Post("results", 0, text);
    }

    void Fail(int code, const std::string& problem = "") {
        endpointer.reset();
        try {
            decoder->EndUtterance();
        } catch (const std::exception&) {
            // The utterance is closed either way; the next one starts afresh.
        }
        if (!problem.empty()) Post("problem", 0, problem);
        Post("error", code);
    }

    // The glasses stop listening, once, and the app says so.
    void GlassesFailed(const std::string& problem) {
        spotter.reset();
        glassesFailed = true;
        PostGlassesEvent("unavailable", problem.c_str());
    }

    std::unique_ptr<PocketsphinxDecoder> decoder;  // made on the first turn: the model loads once
    std::unique_ptr<CommandSpotter> spotter;       // made with the glasses' first phrases
    bool glassesFailed = false;
    std::optional<GlassesOffer> offer;  // the last one listened for
    bool wasReading = false;
    FirstSound dictationRoom;
    FirstSound glassesRoom;
    std::optional<CommandSpotter::Utterance> heard;  // the last utterance told to the page
    VoiceFrontEnd frontEnd{MakeNoiseProcessor(NoiseProcessing::None)};
    std::optional<Endpointer> endpointer;  // while a turn runs
    bool partial = false;
    std::string lastPartial;
};

}  // namespace
}  // namespace tarvex

extern "C" {

EMSCRIPTEN_KEEPALIVE void* tarvex_listen_new() { return new tarvex::ListenTurns(); }

EMSCRIPTEN_KEEPALIVE void tarvex_listen_start(void* turns, int partial, double silenceMillis, double noSpeechMillis) {
    const auto samples = [](double millis) {
        return static_cast<std::size_t>(std::max(0.0, millis) * tarvex::SpeechSampleRate / 1000);
    };
    static_cast<tarvex::ListenTurns*>(turns)->Start(partial != 0, samples(silenceMillis), samples(noSpeechMillis));
}

EMSCRIPTEN_KEEPALIVE void tarvex_listen_audio(void* turns, const std::int16_t* samples, int count) {
    static_cast<tarvex::ListenTurns*>(turns)->Audio({samples, static_cast<std::size_t>(count)});
}

EMSCRIPTEN_KEEPALIVE void tarvex_listen_stop(void* turns) { static_cast<tarvex::ListenTurns*>(turns)->Stop(); }

EMSCRIPTEN_KEEPALIVE void tarvex_listen_abandon(void* turns, int code) {
    static_cast<tarvex::ListenTurns*>(turns)->Abandon(code);
}

EMSCRIPTEN_KEEPALIVE void tarvex_glasses_commands(void* turns, const char* phrases, const char* names,
                                                  const char* elsewhere, int reading, int drop) {
    const tarvex::GlassesOffer offer{
        .phrases = tarvex::Lines(phrases), .names = tarvex::Lines(names), .elsewhere = tarvex::Lines(elsewhere)};
    static_cast<tarvex::ListenTurns*>(turns)->Commands(offer, reading != 0, drop != 0);
}

EMSCRIPTEN_KEEPALIVE void tarvex_glasses_audio(void* turns, const std::int16_t* samples, int count) {
    static_cast<tarvex::ListenTurns*>(turns)->GlassesAudio({samples, static_cast<std::size_t>(count)});
}

}  // extern "C"

int main() { return 0; }
