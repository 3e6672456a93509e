#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SpeechRecognizerPlatform.h"

namespace tarvex {

// A recognizer platform whose UI thread is a real second thread, so the
// hand-over between the listener and the main thread runs truly concurrently.
// The test plays the recognition service: it delivers listener callbacks on
// that thread and waits for the thread with Flush.
class FakeSpeechRecognizer final : public SpeechRecognizerPlatform {
public:
    FakeSpeechRecognizer();
    ~FakeSpeechRecognizer() override;

    std::shared_ptr<Activity> CurrentActivity() override;
    bool IsRecognitionAvailable(Activity& context) override;
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity& context) override;

    // Returns once every routine posted so far, and any they posted, has run.
    void Flush();
    // While paused, routines queue up without running.
    void Pause();
    void Resume();

    // Listener callbacks, delivered on the UI thread to the registered listener.
    void DeliverPartial(std::optional<RecognitionBundle> bundle);
    void DeliverResults(std::optional<RecognitionBundle> bundle);
    void DeliverError(std::int32_t code);
    // The callbacks the component must ignore, with throw-away arguments.
    void DeliverChatter();

    // Recognizer-side calls so far, in order, by their Android names.
    std::vector<std::string> Calls() const;
    std::vector<RecognizerIntent> Intents() const;
    int ActivityRequests() const { return activityRequests; }
    int LiveRecognizers() const { return liveRecognizers; }
    // Platform calls made off the UI thread, and exceptions that escaped a routine.
    int OffThreadCalls() const { return offThreadCalls; }
    int EscapedExceptions() const { return escapedExceptions; }

    // Behaviour of the platform side; set them before the routine that reads them.
    std::atomic<bool> hasActivity{true};
    std::atomic<bool> available{true};
    std::atomic<bool> failActivity{false};
    std::atomic<bool> failPost{false};
    std::atomic<bool> failCreate{false};
    std::atomic<bool> failRegister{false};
    std::atomic<bool> failStart{false};
    std::atomic<bool> failStop{false};

private:
    class UiActivity;
    class Recognizer;

    void Post(std::function<void()> routine);
    void Run();
    void Record(const char* call);
    void ToListener(std::function<void(RecognitionListener&)> call);

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::function<void()>> queue;
    std::uint64_t posted = 0;
    std::uint64_t finished = 0;
    bool paused = false;
    bool quitting = false;
    std::vector<std::string> calls;
    std::vector<RecognizerIntent> intents;
    std::shared_ptr<RecognitionListener> listener;  // UI thread only
    std::thread::id uiThreadId;

    std::atomic<int> activityRequests{0};
    std::atomic<int> liveRecognizers{0};
    std::atomic<int> offThreadCalls{0};
    std::atomic<int> escapedExceptions{0};
    std::shared_ptr<UiActivity> activity;
    std::thread uiThread;
};

// A bundle whose "results_recognition" list holds the transcripts.
RecognitionBundle TranscriptBundle(std::vector<std::string> transcripts);

}  // namespace tarvex
