#include "platform/desktop/glasses/CommandSpotter.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <stdexcept>

namespace tarvex {
namespace {

constexpr const char* SearchName = "commands";
constexpr int SampleRate = 16000;
constexpr double FramesPerSecond = 100;
// Talk runs on; an utterance this long is cut off and dropped.
constexpr std::size_t LongestUtterance = 8 * SampleRate;
// The longest command said at an easy pace, with the voice detector's
// trailing silence, and no longer: chosen on spoken commands and ordinary
// sentences (bench/glasses).
constexpr double DefaultLongestCommand = 1.7;

// The grammar as the decoder's search. Parsed here rather than by
// ps_set_jsgf_string, which keeps the parsed grammar for good: the list
// changes with every screen.
bool SetGrammar(ps_decoder_s* decoder, cmd_ln_s* config, const std::string& text) {
    jsgf_t* jsgf = jsgf_parse_string(text.c_str(), nullptr);
    if (!jsgf) return false;
    bool loaded = false;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(jsgf)) {
        const float lw = cmd_ln_float32_r(config, "-lw");
        if (fsg_model_t* fsg = jsgf_build_fsg(jsgf, rule, ps_get_logmath(decoder), lw)) {
            loaded = ps_set_fsg(decoder, SearchName, fsg) >= 0 && ps_set_search(decoder, SearchName) >= 0;
            fsg_model_free(fsg);
        }
    }
    jsgf_grammar_free(jsgf);
    return loaded;
}

}  // namespace

CommandSpotter::CommandSpotter(const std::string& modelDir) : longestCommandSeconds(DefaultLongestCommand) {
    const std::string hmm = modelDir + "/en-us";
    const std::string dict = modelDir + "/cmudict-en-us.dict";
    // The decoder's own log is verbose; failures are reported through exceptions.
    grammarConfig = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-logfn",
                                "/dev/null", nullptr);
    if (!grammarConfig) throw std::runtime_error("command decoder settings were refused");
    grammar = ps_init(grammarConfig);
    if (!grammar) {
        cmd_ln_free_r(grammarConfig);
        throw std::runtime_error("speech model in " + modelDir + " did not load for the commands");
    }
}

CommandSpotter::~CommandSpotter() {
    EndUtterance();
    ps_free(grammar);
    cmd_ln_free_r(grammarConfig);
}

bool CommandSpotter::Knows(std::string_view word) const {
    const std::string w(word);
    // The pronunciation comes back as a copy of the caller's to free.
    char* pronunciation = ps_lookup_word(grammar, w.c_str());
    const bool known = pronunciation != nullptr;
    ckd_free(pronunciation);
    return known;
}

void CommandSpotter::Listen(const std::vector<SpokenCommand>& list) {
    Drop();
    last.reset();
    commands = list;
    listening = false;
    if (commands.empty()) return;
    const std::string jsgf = CommandGrammar(commands, [this](std::string_view w) { return Knows(w); });
    if (!SetGrammar(grammar, grammarConfig, jsgf)) throw std::runtime_error("the command grammar did not load");
    listening = true;
}

std::optional<std::string> CommandSpotter::Feed(std::span<const std::int16_t> samples) {
    if (!listening) return std::nullopt;
    if (!inUtterance) StartUtterance();
    if (ps_process_raw(grammar, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw std::runtime_error("the command decoder failed on audio");
    const bool inSpeech = ps_get_in_speech(grammar) != 0;
    if (inSpeech) speechSeen = true;
    if (speechSeen) utteranceSamples += samples.size();
    if (speechSeen && utteranceSamples > LongestUtterance) {
        Drop();
        return std::nullopt;
    }
    if (!speechSeen || inSpeech) return std::nullopt;
    EndUtterance();
    return Judge();
}

void CommandSpotter::Drop() { EndUtterance(); }

void CommandSpotter::StartUtterance() {
    if (ps_start_utt(grammar) < 0) throw std::runtime_error("the command decoder did not start an utterance");
    inUtterance = true;
    speechSeen = false;
    utteranceSamples = 0;
}

void CommandSpotter::EndUtterance() {
    if (!inUtterance) return;
    inUtterance = false;
    ps_end_utt(grammar);
}

std::optional<std::string> CommandSpotter::Judge() {
    const char* hyp = ps_get_hyp(grammar, nullptr);
    Utterance heard;
    heard.words = hyp ? hyp : "";
    heard.seconds = ps_get_n_frames(grammar) / FramesPerSecond;
    const SpokenCommand* match = nullptr;
    for (const SpokenCommand& c : commands)
        if (c.words == heard.words) match = &c;
    heard.accepted = match && heard.seconds <= longestCommandSeconds;
    last = heard;
    if (!heard.accepted) return std::nullopt;
    return match->phrase;
}

}  // namespace tarvex
