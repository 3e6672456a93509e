#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Permissions.h"
#include "platform/SpeechRecognizerPlatform.h"

namespace tarvex {

// Speech to text through the platform's speech recognizer. One StartListening
// runs one listening turn; the turn's outcome reaches the caller on the main
// thread, in Tick, through the callback given to StartListening.
//
// Every recognizer call runs on the activity's UI thread. The listener there
// only posts into three lock-free pending slots; Tick takes them over.
class VoiceInput {
public:
    // The final transcript of a turn (empty when the result carried none), or
    // no value when the turn ended with an error.
    using OutcomeCallback = std::function<void(const std::optional<std::string>&)>;

    // Codes of this component, beside Android's SpeechRecognizer error codes.
    static constexpr std::int32_t NotAvailableCode = 100;
    static constexpr std::int32_t StartFailedCode = 101;

    // Both must outlive the component and every routine it posts.
    VoiceInput(SpeechRecognizerPlatform& platform, Permissions& permissions);
    // The destruction step: asks the UI thread to destroy the recognizer.
    ~VoiceInput();
    VoiceInput(const VoiceInput&) = delete;
    VoiceInput& operator=(const VoiceInput&) = delete;

    // False when the microphone permission is missing (its request is then
    // raised); true once a turn has been posted, even if it fails to start.
    bool StartListening(OutcomeCallback callback);
    // Asks the running turn to end; its outcome comes through the usual hand-over.
    void Stop();
    // Per frame, on the main thread: hands over partial, result, then error.
    void Tick();

    bool IsListening() const { return isListening; }
    const std::string& Partial() const { return partial; }
    const std::string& LastError() const { return lastError; }
    std::int32_t LastErrorCode() const { return lastErrorCode; }
    // The last error was silence: nothing said (6) or nothing recognised (7).
    bool LastWasSilence() const { return lastWasSilence; }

private:
    // Latest text posted from the UI thread and not yet taken; holds one value at most.
    class PendingText {
    public:
        PendingText() = default;
        PendingText(const PendingText&) = delete;
        PendingText& operator=(const PendingText&) = delete;
        ~PendingText() { delete slot.exchange(nullptr); }
        void Post(std::string text) { delete slot.exchange(new std::string(std::move(text))); }
        std::optional<std::string> Take();

    private:
        std::atomic<std::string*> slot{nullptr};
    };

    // What the UI thread side touches. Routines and the listener hold it by
    // shared or weak pointer, never the component, so a routine still queued or
    // a callback still arriving after destruction finds live memory.
    struct HandOver {
        PendingText pendingResult;
        PendingText pendingPartial;
        std::atomic<std::int32_t> pendingErrorCode{-1};  // -1: none
        std::shared_ptr<SpeechRecognizer> recognizer;    // UI thread only
    };

    class Listener;

    static void StartRoutine(const std::shared_ptr<HandOver>& handOver, SpeechRecognizerPlatform& platform,
                             Activity& activity);
    static void CreateRecognizer(const std::shared_ptr<HandOver>& handOver, SpeechRecognizerPlatform& platform,
                                 Activity& activity);
    bool PostStart();
    void HandOverPartial();
    void HandOverResult();
    void HandOverError();
    void Notify(const std::optional<std::string>& text);

    SpeechRecognizerPlatform& platform;
    Permissions& permissions;
    bool isListening = false;
    std::string partial;
    std::string lastError;
    std::int32_t lastErrorCode = 0;
    bool lastWasSilence = false;
    OutcomeCallback onResult;
    std::shared_ptr<HandOver> handOver = std::make_shared<HandOver>();
    std::shared_ptr<Activity> activity;
};

}  // namespace tarvex
