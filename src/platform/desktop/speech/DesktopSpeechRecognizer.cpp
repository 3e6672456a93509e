/*
 * Builds recognizers that share one UI thread and, when an input file is set, one recording. Each
 * recognizer gets its own decoder, loaded up front on the caller's thread, while audio is opened
 * anew for each turn through a callback into this object.
 */
#include "platform/desktop/speech/DesktopSpeechRecognizer.h"

#include <SDL.h>

#include <stdexcept>

#include "platform/desktop/speech/PocketsphinxDecoder.h"
#include "platform/desktop/speech/PocketsphinxRecognizer.h"
#include "platform/desktop/speech/UiThread.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {

DesktopSpeechRecognizer::DesktopSpeechRecognizer(SpeechOptions options)
    : options(std::move(options)), uiThread(std::make_shared<UiThread>()) {}

// Routines still queued (a recognizer's destroy among them) run before the
// microphone goes.
DesktopSpeechRecognizer::~DesktopSpeechRecognizer() { uiThread->Shutdown(); }

void DesktopSpeechRecognizer::AfterEachCall(std::function<void()> call) { uiThread->AfterEach(std::move(call)); }

std::shared_ptr<Activity> DesktopSpeechRecognizer::CurrentActivity() { return uiThread; }

bool DesktopSpeechRecognizer::IsRecognitionAvailable(Activity&) { return SpeechModelPresent(options); }

std::shared_ptr<SpeechRecognizer> DesktopSpeechRecognizer::CreateSpeechRecognizer(Activity& context) {
    std::unique_ptr<PocketsphinxDecoder> decoder;
    try {
        decoder = std::make_unique<PocketsphinxDecoder>(options);
    } catch (const std::exception& e) {
        ReportSpeechProblem(e.what());
        throw;
    }
    // The callback captures this, so a recognizer must not start a turn after this object is gone.
    return std::make_shared<PocketsphinxRecognizer>(
        context, std::move(decoder), MakeNoiseProcessor(NoiseProcessing::WebRtc), [this] { return OpenAudio(); },
        options.noSpeechTimeout);
}

// Called on a recognizer's turn thread.
std::unique_ptr<AudioInput> DesktopSpeechRecognizer::OpenAudio() {
    if (options.inputFile.empty()) {
        return OpenMicrophone();
    }
    std::lock_guard lock(recordingMutex);
    if (!recording) {
        try {
            recording = std::make_shared<RecordedAudio>(LoadSpeechWav(options.inputFile));
        } catch (const std::exception& e) {
            // Rethrown as AudioFailure so the turn ends with the audio error rather than the
            // server one; recording stays null, so the next turn tries the file again.
            throw AudioFailure(std::string("speech input rejected: ") + e.what());
        }
    }
    // Turns share the one recording, so its position carries on between them.
    return OpenRecording(recording, options.speed);
}

}  // namespace tarvex
