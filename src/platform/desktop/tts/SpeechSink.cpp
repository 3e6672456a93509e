/*
 * Chooses the sink by path alone: a WAV file for a non-empty path, otherwise the audio device;
 * neither opens here.
 */
#include "platform/desktop/tts/SpeechSink.h"

#include "platform/desktop/tts/SdlSpeechSink.h"
#include "platform/desktop/tts/WavFile.h"

namespace tarvex {

std::unique_ptr<SpeechSink> OpenSpeechSink(DiagnosticLog& log, const std::filesystem::path& wavPath) {
    if (!wavPath.empty()) return std::make_unique<WavFileSink>(wavPath);
    return std::make_unique<SdlSpeechSink>(log);
}

}  // namespace tarvex
