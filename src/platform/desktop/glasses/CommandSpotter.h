#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/glasses/CommandGrammar.h"

struct cmd_ln_s;
struct ps_decoder_s;

namespace tarvex {

// Hears command phrases in a continuous stream of 16 kHz mono audio. The
// decoder's voice detector cuts the stream into utterances, each decoded
// against a grammar of the commands and of short everyday remarks. An
// utterance counts only when it is heard as a command and is no longer than
// a command takes to say: sentences run longer, and a remark is
// heard as itself. The list in force when an utterance ends decides it: a new
// list decodes the utterance in progress again from its start. Used by one
// thread at a time.
class CommandSpotter {
public:
    // What the last utterance was heard as.
    struct Utterance {
        std::string words;  // the grammar's best reading, empty when none
        double seconds = 0;
        bool accepted = false;
    };

    // Loads the en-us model from modelDir; throws std::runtime_error when it does not load.
    explicit CommandSpotter(const std::string& modelDir);
    ~CommandSpotter();
    CommandSpotter(const CommandSpotter&) = delete;
    CommandSpotter& operator=(const CommandSpotter&) = delete;

    // Whether the pronouncing dictionary has the word.
    bool Knows(std::string_view word) const;
    // The commands to listen for from now on, the utterance in progress
    // included; none: hear nothing.
    void Listen(const std::vector<SpokenCommand>& commands);
    // More audio. Returns the phrase of a command when an utterance ended as one.
    std::optional<std::string> Feed(std::span<const std::int16_t> samples);
    // Drops the utterance in progress, as when the microphone was taken away.
    void Drop();

    const std::optional<Utterance>& Last() const { return last; }

    // Utterances longer than this are talk, whatever they were heard as.
    double longestCommandSeconds;

private:
    void StartUtterance();
    void Decode(std::span<const std::int16_t> samples);
    void EndUtterance();
    double UtteranceSeconds();
    std::optional<std::string> Judge();

    cmd_ln_s* grammarConfig = nullptr;
    ps_decoder_s* grammar = nullptr;
    std::vector<SpokenCommand> commands;
    bool listening = false;            // a grammar is loaded
    bool inUtterance = false;          // the decoder is in an utterance
    bool speechSeen = false;           // the voice detector heard speech in it
    std::size_t utteranceSamples = 0;  // since speech was first seen
    // The utterance's audio from a little before its speech, to decode again
    // against a new list.
    std::vector<std::int16_t> kept;
    std::optional<Utterance> last;
    bool firstUtterance = true;  // of the stream
};

}  // namespace tarvex
