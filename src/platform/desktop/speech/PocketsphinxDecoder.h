#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct cmd_ln_s;
struct ps_decoder_s;

namespace tarvex {

struct SpeechOptions;

// One pocketsphinx decoder with the en-us model, listening either for a JSGF
// grammar or for free dictation. Used by one thread at a time.
class PocketsphinxDecoder {
public:
    // Throws std::runtime_error when the model or the grammar does not load.
    explicit PocketsphinxDecoder(const SpeechOptions& options);
    ~PocketsphinxDecoder();
    PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
    PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

    void StartUtterance();
    void Process(std::span<const std::int16_t> samples);
    // The best hypothesis so far; during an utterance this is the partial result.
    std::string Hypothesis();
    void EndUtterance();

private:
    cmd_ln_s* config = nullptr;
    ps_decoder_s* decoder = nullptr;
    bool inUtterance = false;
    bool heardWords = false;                   // an utterance has given a hypothesis
    std::vector<std::int16_t> utteranceAudio;  // kept to decode again, until words were heard
};

// The language model and pronunciation dictionary of free dictation.
struct DictationModel {
    std::string languageModel;
    std::string dictionary;
};
DictationModel DictationModelFor(const SpeechOptions& options);

// Whether the model files the options name are all present.
bool SpeechModelPresent(const SpeechOptions& options);

}  // namespace tarvex
