#include "device/VoiceInput.h"

#include <stdexcept>
#include <utility>

namespace tarvex {

namespace {

// A final result arrives after this much silence; Android's default ends turns
// too early for someone describing a fault while looking at the machine.
constexpr std::int64_t SilenceMillis = 3000;

RecognizerIntent MakeRecognizerIntent() {
    RecognizerIntent intent;
    intent.action = RecognizerNames::ActionRecognizeSpeech;
    intent.PutExtra(RecognizerNames::ExtraLanguageModel, std::string(RecognizerNames::LanguageModelFreeForm));
    intent.PutExtra(RecognizerNames::ExtraPartialResults, true);
    intent.PutExtra(RecognizerNames::ExtraCompleteSilenceMillis, SilenceMillis);
    intent.PutExtra(RecognizerNames::ExtraPossiblyCompleteSilenceMillis, SilenceMillis);
    return intent;
}

// Only the most likely alternative is ever used.
std::optional<std::string> FirstTranscript(const RecognitionBundle* bundle) {
    if (!bundle) return std::nullopt;
    const auto* list = bundle->GetStringArrayList(RecognizerNames::ResultsRecognition);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

bool IsSilence(std::int32_t code) {
    return code == SpeechRecognizerErrors::SpeechTimeout || code == SpeechRecognizerErrors::NoMatch;
}

std::string ErrorText(std::int32_t code) {
    if (code == VoiceInput::NotAvailableCode) return "Speech recognition is not available on this device.";
    if (code == VoiceInput::StartFailedCode) return "Could not start speech recognition.";
    if (IsSilence(code)) return "";
    // A browser's or a phone's answer to its own prompt: said in words, since
    // the technician can change it.
    if (code == SpeechRecognizerErrors::InsufficientPermissions) return "The microphone is not allowed.";
    return "Speech error " + std::to_string(code) + ".";
}

}  // namespace

// Runs on the UI thread; only posts into the pending slots.
class VoiceInput::Listener final : public RecognitionListener {
public:
    explicit Listener(std::weak_ptr<HandOver> owner) : owner(std::move(owner)) {}

    void OnError(std::int32_t error) override {
        if (auto h = owner.lock()) h->pendingErrorCode = error;
    }
    void OnResults(const RecognitionBundle* results) override {
        if (auto h = owner.lock()) h->pendingResult.Post(FirstTranscript(results).value_or(""));
    }
    void OnPartialResults(const RecognitionBundle* partialResults) override {
        auto text = FirstTranscript(partialResults);
        if (!text) return;
        if (auto h = owner.lock()) h->pendingPartial.Post(std::move(*text));
    }

private:
    std::weak_ptr<HandOver> owner;
};

std::optional<std::string> VoiceInput::PendingText::Take() {
    std::unique_ptr<std::string> taken(slot.exchange(nullptr));
    if (!taken) return std::nullopt;
    return std::move(*taken);
}

VoiceInput::VoiceInput(SpeechRecognizerPlatform& platform, Permissions& permissions)
    : platform(platform), permissions(permissions) {}

// A destroy is posted whenever a turn was ever posted, not only when a
// recognizer already exists: a start routine still queued would otherwise
// create a recognizer that nobody destroys. The UI thread runs routines in
// order, so the destroy sees whatever that start made.
VoiceInput::~VoiceInput() {
    if (!activity) return;
    try {
        activity->RunOnUiThread([h = handOver] {
            if (!h->recognizer) return;
            try {
                h->recognizer->Destroy();
            } catch (...) {
                // The recognizer is released below either way.
            }
            h->recognizer.reset();
        });
    } catch (...) {
        // Nothing more can be done for a platform that refuses the routine.
    }
}

bool VoiceInput::StartListening(OutcomeCallback callback) {
    if (!permissions.HasPermission(RecordAudioPermission)) {
        permissions.RequestPermissions({std::string(RecordAudioPermission)});
        return false;
    }
    onResult = std::move(callback);
    isListening = true;
    partial.clear();
    if (!PostStart()) handOver->pendingErrorCode = StartFailedCode;
    return true;
}

bool VoiceInput::PostStart() {
    try {
        if (!activity) activity = platform.CurrentActivity();
        if (!activity) return false;
        activity->RunOnUiThread([h = handOver, &p = platform, a = activity] { StartRoutine(h, p, *a); });
        return true;
    } catch (...) {
        return false;
    }
}

void VoiceInput::StartRoutine(const std::shared_ptr<HandOver>& handOver, SpeechRecognizerPlatform& platform,
                              Activity& activity) {
    try {
        if (!handOver->recognizer) {
            if (!platform.IsRecognitionAvailable(activity)) {
                handOver->pendingErrorCode = NotAvailableCode;
                return;
            }
            CreateRecognizer(handOver, platform, activity);
        }
        handOver->recognizer->StartListening(MakeRecognizerIntent());
    } catch (...) {
        handOver->pendingErrorCode = StartFailedCode;
    }
}

// The recognizer is kept only once its listener is registered: one kept
// without a listener would swallow every later turn's outcome.
void VoiceInput::CreateRecognizer(const std::shared_ptr<HandOver>& handOver, SpeechRecognizerPlatform& platform,
                                  Activity& activity) {
    auto recognizer = platform.CreateSpeechRecognizer(activity);
    if (!recognizer) throw std::runtime_error("no speech recognizer");
    try {
        recognizer->SetRecognitionListener(std::make_shared<Listener>(handOver));
    } catch (...) {
        try {
            recognizer->Destroy();
        } catch (...) {
        }
        throw;
    }
    handOver->recognizer = std::move(recognizer);
}

// Posted whenever a turn was ever posted, so a stop right after the first
// StartListening reaches the recognizer that the queued start is about to make.
void VoiceInput::Stop() {
    if (!activity) return;
    try {
        activity->RunOnUiThread([h = handOver] {
            try {
                if (h->recognizer) h->recognizer->StopListening();
            } catch (...) {
                // The turn then ends by itself at the recognizer's silence limit.
            }
        });
    } catch (...) {
    }
}

void VoiceInput::Tick() {
    HandOverPartial();
    HandOverResult();
    HandOverError();
}

void VoiceInput::HandOverPartial() {
    if (auto text = handOver->pendingPartial.Take()) partial = std::move(*text);
}

void VoiceInput::HandOverResult() {
    auto text = handOver->pendingResult.Take();
    if (!text) return;
    isListening = false;
    partial.clear();
    lastError.clear();
    lastWasSilence = false;
    lastErrorCode = 0;
    Notify(text);
}

void VoiceInput::HandOverError() {
    const std::int32_t code = handOver->pendingErrorCode.exchange(-1);
    if (code < 0) return;
    partial.clear();
    isListening = false;
    lastErrorCode = code;
    lastWasSilence = IsSilence(code);
    lastError = ErrorText(code);
    Notify(std::nullopt);
}

// The callback usually starts the next turn, which replaces onResult while it
// runs; calling a copy keeps the running callback alive.
void VoiceInput::Notify(const std::optional<std::string>& text) {
    auto callback = onResult;
    if (callback) callback(text);
}

}  // namespace tarvex
