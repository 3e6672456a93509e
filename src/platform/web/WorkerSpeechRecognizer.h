#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SpeechRecognizerPlatform.h"

namespace tarvex {

// The browser's UI thread: the page's one thread. A routine runs from the
// browser's task queue after the current one, as Android posts it.
class PageActivity final : public Activity {
public:
    void RunOnUiThread(std::function<void()> routine) override;
};

// Dictation in the browser, behaving as the desktop recognizer does: each
// StartListening opens the microphone (getUserMedia, through an AudioWorklet
// at 16 kHz) for one turn, pocketsphinx hears it in a worker with the
// desktop's dictation model (tarvex-listen.*, loaded on the first turn and
// kept by the service worker), partial hypotheses come while speech goes on,
// and the turn ends with a result or with an Android error code. A microphone
// the browser refuses ends the turn with InsufficientPermissions and is
// remembered as refused, so the next Talk asks for it in words.
class WorkerSpeechRecognizer final : public SpeechRecognizer {
public:
    explicit WorkerSpeechRecognizer(Activity& uiThread) : uiThread(uiThread) {}
    ~WorkerSpeechRecognizer() override;

    void SetRecognitionListener(std::shared_ptr<RecognitionListener> listener) override;
    void StartListening(const RecognizerIntent& intent) override;
    void StopListening() override;
    void Destroy() override;

    // An event of the page's turn: ready, begin, partial, end, results, error.
    void OnTurnEvent(const std::string& kind, std::int32_t code, const std::string& text);

private:
    struct ListenerSlot {
        std::shared_ptr<RecognitionListener> listener;
    };
    void Deliver(std::function<void(RecognitionListener&)> call);

    Activity& uiThread;
    std::shared_ptr<ListenerSlot> slot = std::make_shared<ListenerSlot>();
    bool turnActive = false;
    bool destroyed = false;
};

class WorkerSpeechPlatform final : public SpeechRecognizerPlatform {
public:
    std::shared_ptr<Activity> CurrentActivity() override { return activity; }
    // Where the browser has workers, the microphone and audio worklets.
    bool IsRecognitionAvailable(Activity&) override;
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity& context) override {
        return std::make_shared<WorkerSpeechRecognizer>(context);
    }

private:
    std::shared_ptr<PageActivity> activity = std::make_shared<PageActivity>();
};

}  // namespace tarvex
