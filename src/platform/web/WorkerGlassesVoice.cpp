#include "platform/web/WorkerGlassesVoice.h"

#include <emscripten/emscripten.h>

#include <utility>

namespace tarvex {
namespace {

// Where the app is told, once, that the service cannot listen, and why.
constexpr std::string_view UnavailableEntry = "OnGlassesCommandsUnavailable";

// clang-format off
// The worker loads its model with the first list and then says it listens:
// only then does the microphone open, so what is said is heard against the
// screen showing when it ends, not against one long gone while a backlog of
// audio waited for the model.
// Each of the offer's lists goes over as newline-separated lines; `reading`:
// the app's voice sounds, and the worker hears only "Stop", as the desktop does.
EM_JS(void, GlassesCommands, (void* owner, const char* phrases, const char* names, const char* elsewhere,
                              int reading, int drop), {
    const worker = Module.tarvexListenWorker();
    if (!Module.tarvexGlasses) {
        const g = Module.tarvexGlasses = {owner: owner, microphone: null};
        // The app closed (the page calls it then) or the service went: the microphone is let go.
        g.end = () => {
            g.owner = 0;
            if (g.microphone) g.microphone.close();
            delete Module.tarvexGlasses;
        };
        const send = (unavailable, text) => Module.ccall("tarvex_glasses_event", null, ["number", "number", "string"],
                                                         [g.owner, unavailable, text]);
        Module.tarvexGlassesEvent = (m) => {
            if (!g.owner) return;
            if (m.kind === "heard") return console.debug("Glasses heard: " + m.text);
            if (m.kind === "command") return send(0, m.text);
            if (m.kind === "unavailable") {
                console.warn("Glasses voice commands stopped: " + m.text);
                return send(1, m.text);
            }
            if (m.kind !== "listening" || g.microphone) return;
            const microphone = g.microphone = Module.tarvexMicrophone((piece) => {
                if (g.owner) worker.postMessage({glassesAudio: piece}, [piece.buffer]);
            });
            // A phone keeps a page's audio still until a touch.
            window.addEventListener("pointerdown", () => microphone.context.resume().catch(() => {}),
                                    {once: true, capture: true});
            microphone.ready.catch((e) => {
                if (e && e.name === "Stopped") return;
                console.warn("Glasses voice commands: the microphone did not open: " + (e && (e.message || e.name)));
                const refused = e && (e.name === "NotAllowedError" || e.name === "SecurityError");
                const missing = e && e.name === "NotFoundError";
                send(1, refused ? "the microphone is not allowed"
                                : missing ? "no microphone found" : "the microphone did not open");
            });
        };
    }
    const offer = {phrases: UTF8ToString(phrases), names: UTF8ToString(names), elsewhere: UTF8ToString(elsewhere)};
    console.debug("Glasses listen: " + offer.phrases.split("\n").join("|") +
                  (offer.names ? " (names: " + offer.names.split("\n").join("|") + ")" : "") +
                  (reading ? " (while the app speaks: its stop only)" : ""));
    worker.postMessage({glassesCommands: offer, reading: !!reading, drop: !!drop});
});

EM_JS(void, GlassesEnd, (void* owner), {
    const g = Module.tarvexGlasses;
    if (g && g.owner === owner) g.end();
});
// clang-format on

}  // namespace

WorkerGlassesVoice::~WorkerGlassesVoice() { GlassesEnd(this); }

void WorkerGlassesVoice::Start(std::string_view, std::string_view methodName) { commandEntry = methodName; }

void WorkerGlassesVoice::SetCommands(const std::vector<std::string>& commands) {
    Offer({.phrases = commands, .names = {}, .positions = {}, .elsewhere = {}});
}

void WorkerGlassesVoice::Offer(const GlassesOffer& next) {
    if (handedOver && next == offer) return;
    offer = next;
    Send(false);
}

std::vector<GlassesMessage> WorkerGlassesVoice::TakeMessages() {
    if (handedOver && speech.IsSpeaking() != reading) Send(true);
    return std::exchange(heard, {});
}

void WorkerGlassesVoice::OnEvent(bool unavailable, std::string text) {
    heard.push_back({unavailable ? std::string(UnavailableEntry) : commandEntry, std::move(text)});
}

// `drop`: the app's voice began or ended, and what was heard meanwhile was that voice.
void WorkerGlassesVoice::Send(bool drop) {
    reading = speech.IsSpeaking();
    const auto lines = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& line : list) text += line + '\n';
        return text;
    };
    GlassesCommands(this, lines(offer.phrases).c_str(), lines(offer.names).c_str(), lines(offer.elsewhere).c_str(),
                    reading ? 1 : 0, drop ? 1 : 0);
    handedOver = true;
}

}  // namespace tarvex

extern "C" {

EMSCRIPTEN_KEEPALIVE void tarvex_glasses_event(void* glasses, int unavailable, const char* text) {
    static_cast<tarvex::WorkerGlassesVoice*>(glasses)->OnEvent(unavailable != 0, text);
}

}  // extern "C"
