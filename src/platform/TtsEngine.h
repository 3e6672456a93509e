#pragma once

#include <functional>
#include <string_view>

namespace tarvex {

// How a new utterance treats what is already being spoken or waiting.
enum class TtsQueueMode {
    Flush,  // drop whatever is being spoken or queued, then speak
    Add,    // speak after everything queued
};

// Results of the engine's calls, as the Android engine reports them.
inline constexpr int TtsSuccess = 0;
inline constexpr int TtsError = -1;

// The platform's text-to-speech engine: the handful of calls speech output
// makes, shaped after android.speech.tts.TextToSpeech. Every call comes from
// the main thread.
class TtsEngine {
public:
    virtual ~TtsEngine() = default;

    // Creates and binds the engine, as constructing the Android engine does.
    // Throws when the engine cannot be created; no speech is possible then.
    // `onInit` is called once, possibly later and on another thread, with
    // TtsSuccess or TtsError when the engine has finished starting.
    virtual void Init(std::function<void(int status)> onInit) = 0;

    // Speaks UTF-8 text. Returns at once with TtsSuccess or TtsError; the
    // speech itself runs in the background. The utterance parameters stay
    // the engine's defaults.
    virtual int Speak(std::string_view text, TtsQueueMode mode, std::string_view utteranceId) = 0;

    // Silences the current utterance and drops the queued ones.
    virtual int Stop() = 0;

    // Whether an utterance is sounding or waits to.
    virtual bool IsSpeaking() = 0;

    // Whether speech reaches anyone's ears: false where no sound output exists.
    virtual bool Audible() = 0;

    // Releases the engine; no call may follow except the destructor.
    virtual void Shutdown() = 0;
};

}  // namespace tarvex
