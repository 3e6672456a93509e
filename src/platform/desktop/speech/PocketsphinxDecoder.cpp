#include "platform/desktop/speech/PocketsphinxDecoder.h"

#include <pocketsphinx.h>

#include <filesystem>
#include <stdexcept>

#include "platform/desktop/speech/SpeechOptions.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {

namespace {

std::string AcousticModel(const SpeechOptions& o) { return o.modelDir + "/en-us"; }
std::string Dictionary(const SpeechOptions& o) { return o.modelDir + "/cmudict-en-us.dict"; }
std::string LanguageModel(const SpeechOptions& o) { return o.modelDir + "/en-us.lm.bin"; }

}  // namespace

bool SpeechModelPresent(const SpeechOptions& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    return fs::exists(AcousticModel(options) + "/mdef", ec) && fs::exists(Dictionary(options), ec) &&
           (!options.grammarFile.empty() || fs::exists(LanguageModel(options), ec));
}

PocketsphinxDecoder::PocketsphinxDecoder(const SpeechOptions& options) {
    const std::string hmm = AcousticModel(options);
    const std::string dict = Dictionary(options);
    const bool grammar = !options.grammarFile.empty();
    const std::string search = grammar ? options.grammarFile : LanguageModel(options);
    // The decoder's own log is verbose; failures are reported through exceptions.
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                         grammar ? "-jsgf" : "-lm", search.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) throw std::runtime_error("speech decoder settings were refused");
    decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        throw std::runtime_error(grammar ? "speech grammar " + options.grammarFile + " did not load"
                                         : "speech model in " + options.modelDir + " did not load");
    }
}

PocketsphinxDecoder::~PocketsphinxDecoder() {
    if (inUtterance) ps_end_utt(decoder);
    ps_free(decoder);
    cmd_ln_free_r(config);
}

void PocketsphinxDecoder::StartUtterance() {
    if (ps_start_utt(decoder) < 0) throw std::runtime_error("speech decoder did not start an utterance");
    inUtterance = true;
}

void PocketsphinxDecoder::Process(std::span<const std::int16_t> samples) {
    if (ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw std::runtime_error("speech decoder failed on audio");
}

std::size_t PocketsphinxDecoder::SpeechHangoverSamples() const {
    const long frames = cmd_ln_int32_r(config, "-vad_postspeech");
    const long framesPerSecond = cmd_ln_int32_r(config, "-frate");
    if (frames <= 0 || framesPerSecond <= 0) return 0;
    return static_cast<std::size_t>(frames * SpeechSampleRate / framesPerSecond);
}

bool PocketsphinxDecoder::InSpeech() { return ps_get_in_speech(decoder) != 0; }

std::string PocketsphinxDecoder::Hypothesis() {
    const char* hyp = ps_get_hyp(decoder, nullptr);
    return hyp ? hyp : "";
}

void PocketsphinxDecoder::EndUtterance() {
    if (!inUtterance) return;
    inUtterance = false;
    if (ps_end_utt(decoder) < 0) throw std::runtime_error("speech decoder did not end the utterance");
}

}  // namespace tarvex
