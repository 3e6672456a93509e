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
EM_JS(void, GlassesCommands, (void* owner, const char* lines, int drop), {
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
    console.debug("Glasses listen: " + UTF8ToString(lines).split("\n").join("|"));
    worker.postMessage({glassesCommands: UTF8ToString(lines), drop: !!drop});
});

EM_JS(void, GlassesEnd, (void* owner), {
    const g = Module.tarvexGlasses;
    if (g && g.owner === owner) g.end();
});
// clang-format on

// While the app reads an answer aloud (it offers "Stop" then) only "Stop" is
// listened for, as on the desktop: the app's own voice must not work its screens.
std::vector<std::string> StopPhrases(const std::vector<std::string>& commands) {
    std::vector<std::string> stop;
    for (const std::string& c : commands)
        if (c == "Stop" || c == "stop") stop.push_back(c);
    return stop;
}

}  // namespace

WorkerGlassesVoice::~WorkerGlassesVoice() { GlassesEnd(this); }

void WorkerGlassesVoice::Start(std::string_view, std::string_view methodName) { commandEntry = methodName; }

void WorkerGlassesVoice::SetCommands(const std::vector<std::string>& list) {
    if (handedOver && list == commands) return;
    commands = list;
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
    const std::vector<std::string> stop = reading ? StopPhrases(commands) : std::vector<std::string>{};
    std::string lines;
    for (const std::string& c : stop.empty() ? commands : stop) lines += c + '\n';
    GlassesCommands(this, lines.c_str(), drop ? 1 : 0);
    handedOver = true;
}

}  // namespace tarvex

extern "C" {

EMSCRIPTEN_KEEPALIVE void tarvex_glasses_event(void* glasses, int unavailable, const char* text) {
    static_cast<tarvex::WorkerGlassesVoice*>(glasses)->OnEvent(unavailable != 0, text);
}

}  // extern "C"
