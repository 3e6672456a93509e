/*
 * Runs dictation turns between the app and a listening worker. StartListening opens the
 * microphone, whose pieces of audio go to the worker; the worker's events come back through
 * tarvex_listen_event to OnTurnEvent, which posts them to the listener as tasks of the page.
 * Module.tarvexListen is shared by the recognizers of the page and names the owner of the current
 * turn, so a recognizer that is not the owner can neither stop nor end it. A turn stays active
 * until a result, an error or Destroy.
 */
#include "platform/web/WorkerSpeechRecognizer.h"

#include <emscripten/emscripten.h>

#include <utility>

#include "platform/desktop/speech/SpeechOptions.h"

namespace tarvex {
namespace {

// The desktop's end-of-speech silence when an intent names none.
constexpr std::int64_t DefaultSilenceMillis = 2000;

// clang-format off
EM_JS(int, ListenAvailable, (), {
    return typeof Worker !== "undefined" && typeof AudioWorkletNode !== "undefined" && !!navigator.mediaDevices &&
           !!navigator.mediaDevices.getUserMedia ? 1 : 0;
});

// One worker for the page, shared with the glasses' commands (the model loads once);
// the microphone is open only while a turn runs. Events go to the
// recognizer whose turn it is.
EM_JS(void, ListenStart, (void* owner, int partial, double silenceMillis, double noSpeechMillis), {
    const l = Module.tarvexListen = Module.tarvexListen || {owner: 0, worker: null, microphone: null};
    const send = (kind, code, text) => {
        if (l.owner) Module.ccall("tarvex_listen_event", null, ["number", "string", "number", "string"],
                                  [l.owner, kind, code, text || ""]);
    };
    l.close = () => {
        const m = l.microphone;
        l.microphone = null;
        if (m) m.close();
    };
    if (!l.worker) {
        // The worker is kept in the shared object, so later turns reuse it and its event handler;
        // the handler finds the current recognizer through l.owner.
        l.worker = Module.tarvexListenWorker();
        Module.tarvexDictationEvent = (m) => {
            if (m.kind === "problem") return console.warn("Speech recognition: " + m.text);
            // The turn is over before its outcome reaches the app, so a start made in answer is not refused.
            if (m.kind === "results" || m.kind === "error") l.close();
            send(m.kind, m.code, m.text);
        };
    }
    l.owner = owner;
    // Opened here, inside the tap on Talk, so a phone lets it run.
    const microphone = l.microphone = Module.tarvexMicrophone(
        (piece) => {
            if (l.microphone === microphone) l.worker.postMessage({audio: piece}, [piece.buffer]);
        },
        () => {
            delete (Module.tarvexRefused || {}).microphone;
            l.worker.postMessage({start: {partial: !!partial, silenceMillis: silenceMillis,
                                          noSpeechMillis: noSpeechMillis}});
        });
    const refused = (e) => e && (e.name === "NotAllowedError" || e.name === "SecurityError");
    microphone.ready.catch((e) => {
        if (e && e.name === "Stopped") return;
        if (l.microphone === microphone) l.close();
        if (refused(e)) {
            // The mark sits on Module and so outlasts this recognizer; the callback that posts a
            // start to the worker removes it again.
            Module.tarvexRefused = Module.tarvexRefused || {};
            Module.tarvexRefused.microphone = true;
        }
        console.warn("Speech recognition: the microphone did not open: " + (e && (e.message || e.name)));
        send("error", refused(e) ? 9 : 3, "");
    });
});

EM_JS(void, ListenStop, (void* owner), {
    const l = Module.tarvexListen;
    if (!l || l.owner !== owner) return;
    if (l.microphone && l.microphone.stream) l.worker.postMessage({stop: true});
});

// The owner is cleared first, so events still under way find no recognizer and are not passed to
// one that may be destroyed. Destroy and the destructor both come here; the second call finds
// another owner and returns.
EM_JS(void, ListenEnd, (void* owner), {
    const l = Module.tarvexListen;
    if (!l || l.owner !== owner) return;
    l.owner = 0;
    l.close();
    l.worker.postMessage({abandon: 5});
});
// clang-format on

RecognitionBundle Transcript(std::string text) {
    RecognitionBundle bundle;
    bundle.stringArrayLists.emplace(RecognizerNames::ResultsRecognition, std::vector<std::string>{std::move(text)});
    return bundle;
}

// Takes over the function that RunOnUiThread allocated, so it is freed once it has run.
void RunPosted(void* routine) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(routine));
    (*owned)();
}

}  // namespace

void PageActivity::RunOnUiThread(std::function<void()> routine) {
    // The C callback carries just one pointer, so the routine is moved to the heap to outlive this
    // call; even with a delay of 0 it runs after the current task.
    emscripten_async_call(RunPosted, new std::function<void()>(std::move(routine)), 0);
}

bool WorkerSpeechPlatform::IsRecognitionAvailable(Activity&) { return ListenAvailable() != 0; }

WorkerSpeechRecognizer::~WorkerSpeechRecognizer() { ListenEnd(this); }

void WorkerSpeechRecognizer::SetRecognitionListener(std::shared_ptr<RecognitionListener> listener) {
    // Calls already posted look the listener up when they run, so they reach the new one.
    slot->listener = std::move(listener);
}

// A second start while a turn runs is refused the way Android refuses it.
void WorkerSpeechRecognizer::StartListening(const RecognizerIntent& intent) {
    if (destroyed) return;
    if (turnActive) {
        // The refusal leaves the running turn as it is, and the error arrives as a later task, not
        // inside this call.
        Deliver([](RecognitionListener& l) { l.OnError(SpeechRecognizerErrors::RecognizerBusy); });
        return;
    }
    turnActive = true;
    const bool* partial = intent.Extra<bool>(RecognizerNames::ExtraPartialResults);
    const std::int64_t* millis = intent.Extra<std::int64_t>(RecognizerNames::ExtraCompleteSilenceMillis);
    // The second extra is read only when the first is absent. With just the second set to 1500 the
    // silence is 1500 ms; a first extra of 0 gives the default of 2000, whatever the second says.
    if (!millis) millis = intent.Extra<std::int64_t>(RecognizerNames::ExtraPossiblyCompleteSilenceMillis);
    const std::int64_t silence = millis && *millis > 0 ? *millis : DefaultSilenceMillis;
    ListenStart(this, partial && *partial ? 1 : 0, static_cast<double>(silence),
                SpeechOptions{}.noSpeechTimeout * 1000);
}

void WorkerSpeechRecognizer::StopListening() {
    // The turn stays active here: its results or error event ends it, and until then a new start
    // is refused as busy.
    if (turnActive) ListenStop(this);
}

// After Destroy no callback reaches the listener, as on Android.
void WorkerSpeechRecognizer::Destroy() {
    destroyed = true;
    turnActive = false;
    ListenEnd(this);
    slot->listener.reset();
}

void WorkerSpeechRecognizer::OnTurnEvent(const std::string& kind, std::int32_t code, const std::string& text) {
    if (destroyed) return;
    if (kind == "ready") {
        Deliver([](RecognitionListener& l) { l.OnReadyForSpeech(nullptr); });
    } else if (kind == "begin") {
        Deliver([](RecognitionListener& l) { l.OnBeginningOfSpeech(); });
    } else if (kind == "partial") {
        // The lambda owns the bundle, so the pointer the listener gets is good only during the
        // call.
        Deliver([b = Transcript(text)](RecognitionListener& l) { l.OnPartialResults(&b); });
    } else if (kind == "end") {
        Deliver([](RecognitionListener& l) { l.OnEndOfSpeech(); });
    } else if (kind == "results") {
        // The flag drops before the listener hears the outcome, so it may start the next turn from
        // inside its callback; the error branch does the same.
        turnActive = false;
        Deliver([b = Transcript(text)](RecognitionListener& l) { l.OnResults(&b); });
    } else if (kind == "error") {
        turnActive = false;
        Deliver([code](RecognitionListener& l) { l.OnError(code); });
    }
}

void WorkerSpeechRecognizer::Deliver(std::function<void(RecognitionListener&)> call) {
    // The task holds the slot and not this object, so the recognizer may be gone by the time it
    // runs. Destroy empties the slot, which turns calls still queued into nothing.
    uiThread.RunOnUiThread([slot = slot, call = std::move(call)] {
        if (slot->listener) call(*slot->listener);
    });
}

}  // namespace tarvex

extern "C" {

// The page's ccall enters here; its strings last only for this call, so OnTurnEvent receives them
// as std::string copies.
EMSCRIPTEN_KEEPALIVE void tarvex_listen_event(void* recognizer, const char* kind, int code, const char* text) {
    static_cast<tarvex::WorkerSpeechRecognizer*>(recognizer)->OnTurnEvent(kind, code, text);
}

}  // extern "C"
