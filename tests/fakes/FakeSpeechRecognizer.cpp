/*
 * Runs posted routines one at a time on a second thread and records the recognizer calls they
 * make. Post queues a routine, Run takes it off the queue, and Flush waits until the finished
 * count has caught up with the posted count. The Deliver methods use the same queue, so listener
 * callbacks run in turn with the app's own routines. One mutex guards the queue, the counters and
 * the recorded calls, while the listener is left to the UI thread and has no lock.
 */
#include "fakes/FakeSpeechRecognizer.h"

#include <stdexcept>

namespace tarvex {

class FakeSpeechRecognizer::UiActivity final : public Activity {
public:
    explicit UiActivity(FakeSpeechRecognizer& owner) : owner(owner) {}
    void RunOnUiThread(std::function<void()> routine) override {
        // Thrown to the caller before anything is queued, so `posted` stays as it was and Flush
        // has nothing extra to wait for.
        if (owner.failPost) throw std::runtime_error("runOnUiThread failed");
        owner.Post(std::move(routine));
    }

private:
    FakeSpeechRecognizer& owner;
};

class FakeSpeechRecognizer::Recognizer final : public SpeechRecognizer {
public:
    explicit Recognizer(FakeSpeechRecognizer& owner) : owner(owner) { ++owner.liveRecognizers; }
    ~Recognizer() override { --owner.liveRecognizers; }

    void SetRecognitionListener(std::shared_ptr<RecognitionListener> l) override {
        owner.Record("setRecognitionListener");
        if (owner.failRegister) throw std::runtime_error("setRecognitionListener failed");
        owner.listener = std::move(l);
    }
    void StartListening(const RecognizerIntent& intent) override {
        owner.Record("startListening");
        // The call is recorded before it fails, so Calls shows the attempt while Intents holds
        // just the starts that succeeded.
        if (owner.failStart) throw std::runtime_error("startListening failed");
        std::lock_guard lock(owner.mutex);
        owner.intents.push_back(intent);
    }
    void StopListening() override {
        owner.Record("stopListening");
        if (owner.failStop) throw std::runtime_error("stopListening failed");
    }
    void Destroy() override {
        owner.Record("destroy");
        owner.listener.reset();
    }

private:
    FakeSpeechRecognizer& owner;
};

FakeSpeechRecognizer::FakeSpeechRecognizer() : activity(std::make_shared<UiActivity>(*this)) {
    uiThread = std::thread([this] { Run(); });
}

FakeSpeechRecognizer::~FakeSpeechRecognizer() {
    // Flush would wait forever on routines held back by a pause, so the pause must end first.
    Resume();
    Flush();
    {
        std::lock_guard lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    uiThread.join();
}

std::shared_ptr<Activity> FakeSpeechRecognizer::CurrentActivity() {
    ++activityRequests;
    if (failActivity) throw std::runtime_error("no current activity");
    if (!hasActivity) return nullptr;
    return activity;
}

bool FakeSpeechRecognizer::IsRecognitionAvailable(Activity&) {
    Record("isRecognitionAvailable");
    return available;
}

std::shared_ptr<SpeechRecognizer> FakeSpeechRecognizer::CreateSpeechRecognizer(Activity&) {
    Record("createSpeechRecognizer");
    if (failCreate) throw std::runtime_error("createSpeechRecognizer failed");
    return std::make_shared<Recognizer>(*this);
}

void FakeSpeechRecognizer::Post(std::function<void()> routine) {
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(routine));
        ++posted;
    }
    wake.notify_all();
}

void FakeSpeechRecognizer::Run() {
    std::unique_lock lock(mutex);
    uiThreadId = std::this_thread::get_id();
    for (;;) {
        // Quitting with routines left and no pause does not end the loop; it goes on until the
        // queue is empty.
        wake.wait(lock, [this] { return quitting || (!paused && !queue.empty()); });
        if (queue.empty() || paused) return;
        auto routine = std::move(queue.front());
        queue.pop_front();
        // The routine runs without the lock because it may call Post or Record, which take the
        // same mutex.
        lock.unlock();
        try {
            routine();
        } catch (...) {
            ++escapedExceptions;
        }
        // Destroys the routine's captures before it counts as finished, so they are gone by the
        // time Flush returns.
        routine = nullptr;
        lock.lock();
        ++finished;
        drained.notify_all();
    }
}

void FakeSpeechRecognizer::Flush() {
    std::unique_lock lock(mutex);
    // A routine that posts another raises `posted` before its own end is counted: 1 posted becomes
    // 2 posted with 1 finished, so the wait goes on to 2 and 2. Called from a routine, this would
    // never return, as that routine is itself unfinished.
    drained.wait(lock, [this] { return finished == posted; });
}

void FakeSpeechRecognizer::Pause() {
    std::lock_guard lock(mutex);
    // A routine already running still goes on to its end.
    paused = true;
}

void FakeSpeechRecognizer::Resume() {
    {
        std::lock_guard lock(mutex);
        paused = false;
    }
    wake.notify_all();
}

void FakeSpeechRecognizer::Record(const char* call) {
    std::lock_guard lock(mutex);
    if (std::this_thread::get_id() != uiThreadId) ++offThreadCalls;
    calls.emplace_back(call);
}

void FakeSpeechRecognizer::ToListener(std::function<void(RecognitionListener&)> call) {
    Post([this, call = std::move(call)] {
        // The listener is looked up when the routine runs, not when it is posted, so a delivery
        // that runs after Destroy is dropped.
        if (listener) call(*listener);
    });
}

void FakeSpeechRecognizer::DeliverPartial(std::optional<RecognitionBundle> bundle) {
    // An absent bundle reaches the listener as a null pointer. A present one lives in the routine,
    // so the pointer is valid just for the callback.
    ToListener([b = std::move(bundle)](RecognitionListener& l) { l.OnPartialResults(b ? &*b : nullptr); });
}

void FakeSpeechRecognizer::DeliverResults(std::optional<RecognitionBundle> bundle) {
    ToListener([b = std::move(bundle)](RecognitionListener& l) { l.OnResults(b ? &*b : nullptr); });
}

void FakeSpeechRecognizer::DeliverError(std::int32_t code) {
    ToListener([code](RecognitionListener& l) { l.OnError(code); });
}

void FakeSpeechRecognizer::DeliverChatter() {
    ToListener([](RecognitionListener& l) {
        const RecognitionBundle noise = TranscriptBundle({"not a result"});
        const std::uint8_t bytes[] = {1, 2, 3};
        l.OnReadyForSpeech(&noise);
        l.OnBeginningOfSpeech();
        l.OnRmsChanged(-2.0f);
        l.OnBufferReceived(bytes);
        l.OnEndOfSpeech();
        l.OnEvent(1, &noise);
    });
}

std::vector<std::string> FakeSpeechRecognizer::Calls() const {
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<RecognizerIntent> FakeSpeechRecognizer::Intents() const {
    std::lock_guard lock(mutex);
    return intents;
}

RecognitionBundle TranscriptBundle(std::vector<std::string> transcripts) {
    RecognitionBundle bundle;
    bundle.stringArrayLists.emplace(RecognizerNames::ResultsRecognition, std::move(transcripts));
    return bundle;
}

}  // namespace tarvex
