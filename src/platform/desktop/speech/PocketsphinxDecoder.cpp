#include "platform/desktop/speech/PocketsphinxDecoder.h"

#include <pocketsphinx.h>

#include <filesystem>
#include <stdexcept>

#include "platform/desktop/speech/SpeechOptions.h"
#include "platform/desktop/speech/WavFile.h"
#include "platform/desktop/system/ProgramData.h"

namespace tarvex {

namespace {

std::string AcousticModel(const SpeechOptions& o) { return o.modelDir + "/en-us"; }
std::string EnUsDictionary(const SpeechOptions& o) { return o.modelDir + "/cmudict-en-us.dict"; }

// The installed model, or the one the build tree made.
std::string Dictation(const char* file) {
    return FindProgramData(std::string("dictation/") + file, std::string(TARVEX_DICTATION_MODEL_DIR "/") + file);
}

}  // namespace

DictationModel DictationModelFor(const SpeechOptions& options) {
    if (options.languageModel == DomainLanguageModel) return {Dictation("technician.lm"), Dictation("technician.dict")};
    if (options.languageModel == GenericLanguageModel)
        return {options.modelDir + "/en-us.lm.bin", EnUsDictionary(options)};
    return {options.languageModel, EnUsDictionary(options)};
}

bool SpeechModelPresent(const SpeechOptions& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(AcousticModel(options) + "/mdef", ec)) return false;
    if (!options.grammarFile.empty()) return fs::exists(EnUsDictionary(options), ec);
    const DictationModel model = DictationModelFor(options);
    return fs::exists(model.languageModel, ec) && fs::exists(model.dictionary, ec);
}

PocketsphinxDecoder::PocketsphinxDecoder(const SpeechOptions& options) {
    const std::string hmm = AcousticModel(options);
    const bool grammar = !options.grammarFile.empty();
    // A grammar may name any English word; dictation can only say the model's words.
    const DictationModel model = DictationModelFor(options);
    const std::string dict = grammar ? EnUsDictionary(options) : model.dictionary;
    const std::string search = grammar ? options.grammarFile : model.languageModel;
    // The decoder's own log is verbose; failures are reported through exceptions.
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                         grammar ? "-jsgf" : "-lm", search.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) throw std::runtime_error("speech decoder settings were refused");
    decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        throw std::runtime_error(grammar ? "speech grammar " + options.grammarFile + " did not load"
                                         : "speech model " + model.languageModel + " (dictionary " + model.dictionary +
                                               ") did not load");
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
    utteranceAudio.clear();
}

void PocketsphinxDecoder::Process(std::span<const std::int16_t> samples) {
    if (ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw std::runtime_error("speech decoder failed on audio");
    if (!heardWords) utteranceAudio.insert(utteranceAudio.end(), samples.begin(), samples.end());
}

std::string PocketsphinxDecoder::Hypothesis() {
    const char* hyp = ps_get_hyp(decoder, nullptr);
    return hyp ? hyp : "";
}

// Live decoding normalises the audio by a running average that starts from
// the acoustic model's training data and learns this microphone from the
// speech it hears; until it has heard some, free dictation mishears badly.
// So until an utterance has given words, each is decoded once more as a
// whole, normalised by its own average, and that is its final result.
void PocketsphinxDecoder::EndUtterance() {
    if (!inUtterance) return;
    inUtterance = false;
    if (ps_end_utt(decoder) < 0) throw std::runtime_error("speech decoder did not end the utterance");
    if (heardWords) return;
    const std::vector<std::int16_t> audio = std::move(utteranceAudio);
    utteranceAudio.clear();
    if (audio.empty()) return;
    if (ps_start_utt(decoder) < 0 || ps_process_raw(decoder, audio.data(), audio.size(), FALSE, TRUE) < 0 ||
        ps_end_utt(decoder) < 0)
        throw std::runtime_error("speech decoder failed on the utterance decoded again");
    heardWords = !Hypothesis().empty();
}

}  // namespace tarvex
