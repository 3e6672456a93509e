#pragma once

#include <memory>

#include "platform/SpeechRecognizerPlatform.h"

namespace tarvex {

// The browser edition before its recognizer runs in a worker: recognition is
// not available, and dictation says so as it does on a device without one.
class NoSpeechRecognizer final : public SpeechRecognizerPlatform {
public:
    std::shared_ptr<Activity> CurrentActivity() override { return nullptr; }
    bool IsRecognitionAvailable(Activity&) override { return false; }
    std::shared_ptr<SpeechRecognizer> CreateSpeechRecognizer(Activity&) override { return nullptr; }
};

}  // namespace tarvex
