/*
 * Streams synthesized speech from espeak-ng to a chunk handler. One Library, started on first use,
 * serves the whole process, and its mutex lets one synthesis run at a time. Each call hands a Job
 * through espeak-ng as user data, by which the callback finds the handler and reports a stop or an
 * exception back.
 */
#include "platform/desktop/tts/Espeak.h"

#include <espeak-ng/speak_lib.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarvex {
namespace {

// Short chunks keep a cut-off prompt: synthesis stops at the next chunk.
constexpr int ChunkMilliseconds = 50;

// Lives on the stack of EspeakSynthesize, which works because synchronous output finishes its
// callbacks before espeak_Synth returns.
struct Job {
    const SampleChunkHandler* onChunk = nullptr;
    bool stopped = false;
    std::exception_ptr failure;
};

// Called by espeak-ng on the synthesising thread. Exceptions must not cross
// the C library, so they end the synthesis and are rethrown after it.
int OnSamples(short* wav, int count, espeak_EVENT* events) {
    auto* job = events != nullptr ? static_cast<Job*>(events->user_data) : nullptr;
    if (wav == nullptr || count <= 0 || job == nullptr) return 0;
    try {
        if ((*job->onChunk)(std::span<const std::int16_t>(wav, static_cast<std::size_t>(count)))) return 0;
    } catch (...) {
        job->failure = std::current_exception();
    }
    // Reached when the handler returned false or threw; the 1 tells espeak-ng to stop.
    job->stopped = true;
    return 1;
}

class Library {
public:
    Library()
        : sampleRate(
              espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, ChunkMilliseconds, nullptr, espeakINITIALIZE_DONT_EXIT)) {
        if (sampleRate > 0) espeak_SetSynthCallback(&OnSamples);
    }
    ~Library() {
        if (sampleRate > 0) espeak_Terminate();
    }

    // A failed start is kept, not retried: the shared object stays, and each later call throws
    // again.
    int SampleRate() const {
        if (sampleRate <= 0) throw std::runtime_error("espeak-ng could not start (voice data missing?)");
        return sampleRate;
    }

    std::mutex mutex;

private:
    const int sampleRate;
};

Library& Shared() {
    static Library library;
    return library;
}

}  // namespace

int EspeakSampleRate() { return Shared().SampleRate(); }

bool EspeakSynthesize(std::string_view text, const SampleChunkHandler& onChunk) {
    auto& library = Shared();
    // Called for its exception alone, before anything is synthesized.
    library.SampleRate();
    // A string_view need not end in a null, which espeak_Synth expects; the size + 1 below counts
    // it.
    const std::string terminated(text);
    Job job;
    job.onChunk = &onChunk;
    std::lock_guard lock(library.mutex);
    const auto result =
        espeak_Synth(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &job);
    // Comes before the result check so the caller gets the handler's own exception.
    if (job.failure) std::rethrow_exception(job.failure);
    if (result != EE_OK) throw std::runtime_error("espeak-ng synthesis failed (" + std::to_string(result) + ")");
    return !job.stopped;
}

}  // namespace tarvex
