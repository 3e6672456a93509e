#include "device/VoiceOutput.h"

#include <exception>
#include <string>

namespace tarvex {
namespace {

constexpr std::string_view UtteranceId = "reply";

std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Runs an engine call so that no failure of the platform's engine reaches
// the app; a failure is written as `warning` + its message, or dropped when
// `warning` is empty.
template <typename Call>
void Guarded(DiagnosticLog& log, std::string_view warning, Call&& call) noexcept {
    try {
        call();
    } catch (...) {
        if (warning.empty()) return;
        try {
            log.Warning(std::string(warning) + MessageOf(std::current_exception()));
        } catch (...) {
            // Out of memory while reporting: there is nothing left to tell.
        }
    }
}

}  // namespace

VoiceOutput::VoiceOutput(TtsEngine& engine, DiagnosticLog& log) : engine(engine), log(log) {}

VoiceOutput::~VoiceOutput() {
    if (tts == nullptr) return;
    Guarded(log, {}, [this] { tts->Shutdown(); });
}

void VoiceOutput::Start() {
    if (tts != nullptr) return;
    Guarded(log, "TTS init failed: ", [this] {
        // The initialisation status is not needed: speech before the engine
        // is ready is the engine's own affair.
        engine.Init([](int) {});
        tts = &engine;
    });
}

bool VoiceOutput::Speaking() const {
    bool speaking = false;
    Guarded(log, {}, [this, &speaking] { speaking = tts != nullptr && tts->IsSpeaking(); });
    return speaking;
}

bool VoiceOutput::Audible() const {
    bool audible = false;
    Guarded(log, {}, [this, &audible] { audible = tts != nullptr && tts->Audible(); });
    return audible;
}

void VoiceOutput::Speak(std::string_view text) {
    if (tts == nullptr || text.empty()) return;
    Guarded(log, "TTS failed: ", [this, text] { tts->Speak(ForSpeech(text), TtsQueueMode::Flush, UtteranceId); });
}

void VoiceOutput::Stop() {
    if (tts == nullptr) return;
    Guarded(log, {}, [this] { tts->Stop(); });
}

}  // namespace tarvex
