#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvex {

// The speech recognizer as the Android platform offers it, reduced to the calls
// the speech input component makes. Every call on an activity's recognizer, and
// every listener callback, happens on that activity's UI thread.

// Android's SpeechRecognizer error codes.
struct SpeechRecognizerErrors {
    static constexpr std::int32_t NetworkTimeout = 1;
    static constexpr std::int32_t Network = 2;
    static constexpr std::int32_t Audio = 3;
    static constexpr std::int32_t Server = 4;
    static constexpr std::int32_t Client = 5;
    static constexpr std::int32_t SpeechTimeout = 6;
    static constexpr std::int32_t NoMatch = 7;
    static constexpr std::int32_t RecognizerBusy = 8;
    static constexpr std::int32_t InsufficientPermissions = 9;
};

// Android names used on the intent and in result bundles.
struct RecognizerNames {
    static constexpr std::string_view ActionRecognizeSpeech = "android.speech.action.RECOGNIZE_SPEECH";
    static constexpr std::string_view ExtraLanguageModel = "android.speech.extra.LANGUAGE_MODEL";
    static constexpr std::string_view LanguageModelFreeForm = "free_form";
    static constexpr std::string_view ExtraPartialResults = "android.speech.extra.PARTIAL_RESULTS";
    static constexpr std::string_view ExtraCompleteSilenceMillis =
        "android.speech.extras.SPEECH_INPUT_COMPLETE_SILENCE_LENGTH_MILLIS";
    static constexpr std::string_view ExtraPossiblyCompleteSilenceMillis =
        "android.speech.extras.SPEECH_INPUT_POSSIBLY_COMPLETE_SILENCE_LENGTH_MILLIS";
    static constexpr std::string_view ResultsRecognition = "results_recognition";
};

// The alternative an extra holds is its Java type: it picks the putExtra overload.
struct IntentExtra {
    std::string name;
    std::variant<std::string, bool, std::int64_t> value;
};

// An android.content.Intent: its action and the extras in the order they were put.
struct RecognizerIntent {
    std::string action;
    std::vector<IntentExtra> extras;

    void PutExtra(std::string_view name, std::string value) { extras.push_back({std::string(name), std::move(value)}); }
    // Without this a string literal would convert to bool, not to std::string.
    void PutExtra(std::string_view name, const char* value) { PutExtra(name, std::string(value)); }
    void PutExtra(std::string_view name, bool value) { extras.push_back({std::string(name), value}); }
    void PutExtra(std::string_view name, std::int64_t value) { extras.push_back({std::string(name), value}); }
    // The extra's value when it is present with that Java type, else nullptr.
    template <typename T>
    const T* Extra(std::string_view name) const {
        for (const auto& e : extras)
            if (e.name == name) return std::get_if<T>(&e.value);
        return nullptr;
    }
};

// The part of an android.os.Bundle that recognition results use: string array lists by key.
struct RecognitionBundle {
    std::map<std::string, std::vector<std::string>, std::less<>> stringArrayLists;

    // nullptr when the bundle holds no list under the key, like Android's getStringArrayList.
    const std::vector<std::string>* GetStringArrayList(std::string_view key) const {
        auto it = stringArrayLists.find(key);
        return it == stringArrayLists.end() ? nullptr : &it->second;
    }
};

// android.speech.RecognitionListener. Bundles may be absent (nullptr). Every
// callback does nothing unless a listener wants it.
class RecognitionListener {
public:
    virtual ~RecognitionListener() = default;
    virtual void OnReadyForSpeech(const RecognitionBundle* /*params*/) {}
    virtual void OnBeginningOfSpeech() {}
    virtual void OnRmsChanged(float /*rmsdB*/) {}
    virtual void OnBufferReceived(std::span<const std::uint8_t> /*buffer*/) {}
    virtual void OnEndOfSpeech() {}
    virtual void OnError(std::int32_t /*error*/) {}
    virtual void OnResults(const RecognitionBundle* /*results*/) {}
    virtual void OnPartialResults(const RecognitionBundle* /*partialResults*/) {}
    virtual void OnEvent(std::int32_t /*eventType*/, const RecognitionBundle* /*params*/) {}
};

// An android.speech.SpeechRecognizer instance. Any call may throw when the
// platform side fails.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual void SetRecognitionListener(std::shared_ptr<RecognitionListener> listener) = 0;
    virtual void StartListening(const RecognizerIntent& intent) = 0;
    virtual void StopListening() = 0;
    virtual void Destroy() = 0;
};

// The host's current activity: the context recognizers are made for, and the
// owner of the UI thread.
class Activity {
public:
    virtual ~Activity() = default;
    // Queues the routine; routines run one at a time, in the order posted.
    virtual void RunOnUiThread(std::function<void()> routine) = 0;
};

class SpeechRecognizerPlatform {
public:
    virtual ~SpeechRecognizerPlatform() = default;
    // nullptr when the host has no activity. May throw.
    virtual std::shared_ptr<Activity> CurrentActivity() = 0;
    // The static SpeechRecognizer.isRecognitionAvailable; UI thread. May throw.
    virtual bool IsRecognitionAvailable(Activity& context) = 0;
    // The static SpeechRecognizer.createSpeechRecognizer; UI thread. May throw.
    virtual std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity& context) = 0;
};

}  // namespace tarvex
