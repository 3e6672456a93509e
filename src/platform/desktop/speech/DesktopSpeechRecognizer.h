#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SpeechRecognizerPlatform.h"
#include "platform/desktop/speech/AudioInput.h"
#include "platform/desktop/speech/SpeechOptions.h"

namespace tarvex {

class UiThread;

// Speech recognition on the desktop: pocketsphinx with the en-us model behind
// the Android recognizer's calls. Its "activity" owns a worker thread that
// plays the UI thread. Must outlive every component that uses it.
class DesktopSpeechRecognizer final : public SpeechRecognizerPlatform {
public:
    explicit DesktopSpeechRecognizer(SpeechOptions options);
    ~DesktopSpeechRecognizer() override;
    DesktopSpeechRecognizer(const DesktopSpeechRecognizer&) = delete;
    DesktopSpeechRecognizer& operator=(const DesktopSpeechRecognizer&) = delete;

    std::shared_ptr<Activity> CurrentActivity() override;
    // Whether the model files are installed.
    bool IsRecognitionAvailable(Activity& context) override;
    // Loads the model (and grammar); throws when they do not load.
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity& context) override;
    // Called after each of the recognizer's calls to the app (a result, an error), from its thread.
    void AfterEachCall(std::function<void()> call);

private:
    std::unique_ptr<AudioInput> OpenAudio();

    SpeechOptions options;
    std::mutex recordingMutex;
    std::shared_ptr<RecordedAudio> recording;  // loaded at the first turn
    std::shared_ptr<UiThread> uiThread;
};

}  // namespace tarvex
