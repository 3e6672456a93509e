#include "platform/desktop/glasses/CommandSpotter.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <stdexcept>
#include <utility>

namespace tarvex {
namespace {

constexpr const char* SearchName = "commands";
constexpr int SampleRate = 16000;
constexpr double FramesPerSecond = 100;
// Talk runs on; an utterance this long is cut off and dropped.
constexpr std::size_t LongestUtterance = 8 * SampleRate;
// Audio kept from before speech is seen: the voice detector looks back 0.2 s
// when it decides speech has begun. More room noise decoded again changes
// what the decoder hears (bench/glasses).
constexpr std::size_t KeptBeforeSpeech = SampleRate * 3 / 10;
// The longest command said at an easy pace (140 words a minute), with the
// voice detector's margins, and no longer: chosen on spoken commands and
// ordinary sentences (bench/glasses).
constexpr double DefaultLongestCommand = 1.8;

// Fillers the grammar search puts between words; they are not speech.
bool IsFiller(std::string_view word) { return word.empty() || word.front() == '<' || word.front() == '['; }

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

// The voice detector does not depend on the grammar, so the utterance's
// audio decoded again ends where it would have ended anyway.
void CommandSpotter::Listen(const std::vector<SpokenCommand>& list) {
    const bool resume = inUtterance && !list.empty();
    const bool seen = speechSeen;
    const std::size_t samples = utteranceSamples;
    std::vector<std::int16_t> audio = std::move(kept);
    Drop();
    last.reset();
    commands = list;
    listening = false;
    if (commands.empty()) return;
    const std::string jsgf = CommandGrammar(commands, [this](std::string_view w) { return Knows(w); });
    if (!SetGrammar(grammar, grammarConfig, jsgf)) throw std::runtime_error("the command grammar did not load");
    listening = true;
    if (!resume) return;
    StartUtterance();
    Decode(audio);
    kept = std::move(audio);
    speechSeen = seen;
    utteranceSamples = samples;
}

std::optional<std::string> CommandSpotter::Feed(std::span<const std::int16_t> samples) {
    if (!listening) return std::nullopt;
    if (!inUtterance) StartUtterance();
    Decode(samples);
    kept.insert(kept.end(), samples.begin(), samples.end());
    const bool inSpeech = ps_get_in_speech(grammar) != 0;
    if (inSpeech) speechSeen = true;
    if (speechSeen) {
        utteranceSamples += samples.size();
    } else if (kept.size() > KeptBeforeSpeech) {
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(KeptBeforeSpeech));
    }
    if (speechSeen && utteranceSamples > LongestUtterance) {
        Drop();
        return std::nullopt;
    }
    if (!speechSeen || inSpeech) return std::nullopt;
    EndUtterance();
    return Judge();
}

void CommandSpotter::Drop() {
    EndUtterance();
    kept.clear();
}

void CommandSpotter::StartUtterance() {
    if (ps_start_utt(grammar) < 0) throw std::runtime_error("the command decoder did not start an utterance");
    inUtterance = true;
    speechSeen = false;
    utteranceSamples = 0;
    kept.clear();
}

void CommandSpotter::Decode(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    if (ps_process_raw(grammar, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw std::runtime_error("the command decoder failed on audio");
}

void CommandSpotter::EndUtterance() {
    if (!inUtterance) return;
    inUtterance = false;
    ps_end_utt(grammar);
}

// Until it has heard the room for a while the voice detector takes all of
// it for speech, so the stream's first utterance starts with the stream:
// there the time before its first word does not count.
double CommandSpotter::UtteranceSeconds() {
    double seconds = ps_get_n_frames(grammar) / FramesPerSecond;
    if (std::exchange(firstUtterance, false)) {
        int start = -1;
        int firstWord = -1;
        for (ps_seg_t* seg = ps_seg_iter(grammar); seg; seg = ps_seg_next(seg)) {
            int end = 0;
            int at = 0;
            ps_seg_frames(seg, &at, &end);
            if (start < 0) start = at;
            if (firstWord < 0 && !IsFiller(ps_seg_word(seg))) firstWord = at;
        }
        if (firstWord > start) seconds -= (firstWord - start) / FramesPerSecond;
    }
    return seconds;
}

std::optional<std::string> CommandSpotter::Judge() {
    const char* hyp = ps_get_hyp(grammar, nullptr);
    Utterance heard;
    heard.words = hyp ? hyp : "";
    heard.seconds = UtteranceSeconds();
    const SpokenCommand* match = nullptr;
    for (const SpokenCommand& c : commands)
        if (c.words == heard.words) match = &c;
    heard.accepted = match && heard.seconds <= longestCommandSeconds;
    last = heard;
    if (!heard.accepted) return std::nullopt;
    return match->phrase;
}

}  // namespace tarvex
