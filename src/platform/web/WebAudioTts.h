#pragma once

#include <cstdint>
#include <functional>

#include "platform/TtsEngine.h"

namespace tarvex {

// Speech output in the browser: espeak-ng, the desktop's synthesiser, runs
// in a worker (apps/web/speech) and its samples play through Web Audio, one
// utterance after another. The calls return at once. A flushing Speak or a
// Stop silences what sounds at once; samples of a cut utterance that the
// worker still sends are dropped. A phone's browser lets a page sound only
// after a first touch, which the page passes on.
class WebAudioTts final : public TtsEngine {
public:
    void Init(std::function<void(int status)> onInit) override;
    int Speak(std::string_view text, TtsQueueMode mode, std::string_view utteranceId) override;
    int Stop() override;
    bool IsSpeaking() override;
    bool Audible() override;
    void Shutdown() override;

private:
    std::uint64_t lastUtterance = 0;
    bool started = false;
};

}  // namespace tarvex
