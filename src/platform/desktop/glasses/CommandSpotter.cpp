#include "platform/desktop/glasses/CommandSpotter.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tarvex {
namespace {

constexpr const char* SearchName = "commands";
// The same list without the name heard, to hear how well it fits against the rest.
constexpr const char* WithoutNameSearch = "without-name";
constexpr std::size_t FrameSamples = NoiseProcessor::FrameSamples;
constexpr double FramesPerSecond = 100;
// Talk runs on; an utterance this long is cut off and dropped.
constexpr std::size_t LongestUtteranceFrames = 8 * 100;
// Audio kept from before the voice begins: the detector decides a little
// after the first sound of a word, and its soft start belongs to the word.
constexpr std::size_t KeptBeforeVoice = FrameSamples * 25;
// A voice begins with this many voiced frames among the last OnsetWindow, and
// ends after EndSilence frames without one: the gaps inside a command's
// words ("take image") are shorter. Chosen on the tuning half of bench/glasses.
constexpr std::size_t OnsetWindow = 6;
constexpr std::size_t OnsetVoiced = 4;
constexpr std::size_t EndSilence = 30;
// How much voice live decoding hears before its running average is trusted,
// and how much of the room around the voice an utterance decoded as a whole
// keeps: the average is the utterance's own, and more room in it lost words.
constexpr double WarmUpSeconds = 3;
constexpr std::size_t WholeBeforeVoice = FrameSamples * 10;
constexpr std::size_t WholeAfterVoice = 15;
// Shorter voices are a knock or a click, not a word.
constexpr double ShortestCommand = 0.15;
// The longest command's voice said at an easy pace (140 words a minute), and
// no longer: chosen on spoken commands and ordinary sentences (bench/glasses).
constexpr double DefaultLongestCommand = 1.5;
// A command's voice lasts at most this long before its sounds and this long
// for each, and at least the shortest time for each: a sentence read as a
// short command ("clear the jam in the feeder" as "clear") runs long for it,
// and a knock read as a long one is too short. Chosen on the tuning half of
// bench/glasses: nearly every command said slowly or in noise still fits.
constexpr double LongestBeforePhones = 0.3;
constexpr double LongestPerPhone = 0.1;
constexpr double ShortestPerPhone = 0.04;
// How much better per frame a name must sound than the list without it, and
// more when it is near another phrase: it shares a word with it, or its
// sounds differ from that phrase's in at most NearShare of them. Chosen on
// the tuning seeds of bench/glasses' picker names.
constexpr double DefaultNameMargin = 6;
// A near one needs 13: "Select three" said slowly in a high voice fitted
// "Filler line 3" by up to 12.7.
constexpr double DefaultNearNameMargin = 13;
constexpr double NearShare = 0.4;
// The list's other phrases need less: the other commands are all on offer
// or heard, and "Select N" is the way to prefer. Chosen on the same seeds:
// "Select seven" heard as "Select one" fitted it by up to 2.2.
constexpr double DefaultPhraseMargin = 2.5;

std::vector<std::string> WordsOf(std::string_view words) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        if (end > at) out.emplace_back(words.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The fewest sounds to change, add or drop to make one pronunciation the other.
std::size_t EditDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The grammar as the decoder's search. Parsed here rather than by
// ps_set_jsgf_string, which keeps the parsed grammar for good: the list
// changes with every screen.
bool SetGrammar(ps_decoder_s* decoder, cmd_ln_s* config, const std::string& text, const char* name = SearchName) {
    jsgf_t* jsgf = jsgf_parse_string(text.c_str(), nullptr);
    if (!jsgf) return false;
    bool loaded = false;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(jsgf)) {
        const float lw = cmd_ln_float32_r(config, "-lw");
        if (fsg_model_t* fsg = jsgf_build_fsg(jsgf, rule, ps_get_logmath(decoder), lw)) {
            loaded = ps_set_fsg(decoder, name, fsg) >= 0 && ps_set_search(decoder, name) >= 0;
            fsg_model_free(fsg);
        }
    }
    jsgf_grammar_free(jsgf);
    return loaded;
}

}  // namespace

CommandSpotter::CommandSpotter(const std::string& modelDir, std::unique_ptr<NoiseProcessor> processor)
    : longestCommandSeconds(DefaultLongestCommand),
      nameMargin(DefaultNameMargin),
      nearNameMargin(DefaultNearNameMargin),
      phraseMargin(DefaultPhraseMargin),
      frontEnd(std::move(processor)) {
    const std::string hmm = modelDir + "/en-us";
    const std::string dict = modelDir + "/cmudict-en-us.dict";
    // The decoder's own log is verbose; failures are reported through exceptions.
    grammarConfig = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                                // The front end decides where voice is; the decoder hears all of an utterance.
                                "-remove_silence", "no", "-logfn", "/dev/null", nullptr);
    if (!grammarConfig) throw std::runtime_error("command decoder settings were refused");
    grammar = ps_init(grammarConfig);
    if (!grammar) {
        cmd_ln_free_r(grammarConfig);
        throw std::runtime_error("speech model in " + modelDir + " did not load for the commands");
    }
    const feat_t* features = ps_get_feat(grammar);
    initialMean.resize(static_cast<std::size_t>(features->cmn_struct->veclen));
    cmn_live_get(features->cmn_struct, initialMean.data());
    initialNormalisation = features->cmn;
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

std::size_t CommandSpotter::Phones(std::string_view words) const {
    std::size_t phones = 0;
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        const std::string word(words.substr(at, end - at));
        if (char* pronunciation = ps_lookup_word(grammar, word.c_str())) {
            // Phones are separated by single spaces.
            phones += 1 + static_cast<std::size_t>(
                              std::count(pronunciation, pronunciation + std::strlen(pronunciation), ' '));
            ckd_free(pronunciation);
        }
        at = end + 1;
    }
    return phones;
}

// The voice decisions do not depend on the grammar, so the utterance's audio
// decoded again against the new list ends where it would have ended anyway.
void CommandSpotter::Listen(const std::vector<SpokenCommand>& list, Remarks remarks, Names named) {
    const bool resume = decoding && !list.empty();
    EndUtterance();
    last.reset();
    commands = list;
    names = std::move(named);
    listening = false;
    if (commands.empty()) {
        Drop();
        return;
    }
    namesRemarks = remarks;
    std::vector<SpokenCommand> heard = commands;
    heard.insert(heard.end(), names.elsewhere.begin(), names.elsewhere.end());
    AddBritishVariants(heard);
    const std::string jsgf = CommandGrammar(
        heard, [this](std::string_view w) { return Knows(w); }, remarks);
    if (!SetGrammar(grammar, grammarConfig, jsgf)) throw std::runtime_error("the command grammar did not load");
    listening = true;
    if (resume) StartUtterance();
}

std::optional<std::string> CommandSpotter::Feed(std::span<const std::int16_t> samples) {
    if (!listening) return std::nullopt;
    const VoiceFrontEnd::Cleaned cleaned = frontEnd.Clean(samples);
    std::optional<std::string> heard;
    for (std::size_t f = 0; f < cleaned.voice.size(); ++f) {
        const auto frame = std::span(cleaned.samples).subspan(f * FrameSamples, FrameSamples);
        if (auto phrase = FeedFrame(frame, cleaned.voice[f])) heard = std::move(phrase);
    }
    return heard;
}

std::optional<std::string> CommandSpotter::FeedFrame(std::span<const std::int16_t> frame, bool voice) {
    ++framesInState;
    if (state != State::Talk) kept.insert(kept.end(), frame.begin(), frame.end());
    switch (state) {
        case State::Quiet:
            if (kept.size() > KeptBeforeVoice)
                kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(KeptBeforeVoice));
            onsetWindow.push_back(voice);
            if (onsetWindow.size() > OnsetWindow) onsetWindow.erase(onsetWindow.begin());
            if (static_cast<std::size_t>(std::count(onsetWindow.begin(), onsetWindow.end(), true)) >= OnsetVoiced) {
                onsetWindow.clear();
                roomBeforeVoice = kept.size() - std::min(kept.size(), OnsetWindow * FrameSamples);
                Enter(State::Speech);
                framesInState = OnsetWindow;
                voicedUntil = framesInState;
            }
            return std::nullopt;
        case State::Speech:
            if (decoding) {
                Decode(frame);
            } else if (voicedUntil >= ShortestCommand * FramesPerSecond) {
                // Only now: a knock decoded would teach the decoder's
                // normalisation its sound, and the next words would suffer.
                StartUtterance();
            }
            if (voice) {
                voicedUntil = framesInState;
                silentFrames = 0;
            } else {
                ++silentFrames;
            }
            if (framesInState > LongestUtteranceFrames) {
                Enter(State::Talk);
                return std::nullopt;
            }
            if (silentFrames < EndSilence) return std::nullopt;
            return Judge();
        case State::Talk:
            silentFrames = voice ? 0 : silentFrames + 1;
            if (silentFrames >= EndSilence) Enter(State::Quiet);
            return std::nullopt;
    }
    return std::nullopt;
}

void CommandSpotter::Enter(State next) {
    if (next != State::Speech) EndUtterance();
    state = next;
    framesInState = 0;
    silentFrames = 0;
    if (next != State::Speech) kept.clear();
}

void CommandSpotter::Drop() {
    onsetWindow.clear();
    frontEnd.Drop();
    Enter(State::Quiet);
}

void CommandSpotter::NewRoom(std::unique_ptr<NoiseProcessor> processor) {
    Drop();
    // The decoder's running average of the voice is the old room's, too: kept,
    // it made each room's figures depend on the room heard before.
    feat_t* features = ps_get_feat(grammar);
    cmn_live_set(features->cmn_struct, initialMean.data());
    features->cmn = static_cast<cmn_type_t>(initialNormalisation);
    voiceDecoded = 0;
    frontEnd = VoiceFrontEnd(std::move(processor));
}

// Decodes the utterance's audio so far; the rest follows frame by frame.
void CommandSpotter::StartUtterance() {
    if (ps_start_utt(grammar) < 0) throw std::runtime_error("the command decoder did not start an utterance");
    decoding = true;
    Decode(kept);
}

void CommandSpotter::Decode(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    if (ps_process_raw(grammar, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw std::runtime_error("the command decoder failed on audio");
}

void CommandSpotter::EndUtterance() {
    if (!decoding) return;
    decoding = false;
    ps_end_utt(grammar);
}

// Live decoding normalises the audio by a running average that starts from
// the acoustic model's training data and learns this microphone and room
// from the voice it hears; until it has heard some, commands are misheard.
// So until then each utterance is decoded once more as a whole, normalised
// by its own average, and that is its result.
void CommandSpotter::DecodeWhole(std::span<const std::int16_t> audio) {
    if (ps_start_utt(grammar) < 0 || ps_process_raw(grammar, audio.data(), audio.size(), FALSE, TRUE) < 0 ||
        ps_end_utt(grammar) < 0)
        throw std::runtime_error("the command decoder failed on the utterance decoded again");
}

// The utterance's voice with a little of the room around it.
std::span<const std::int16_t> CommandSpotter::WholeUtterance(std::span<const std::int16_t> audio) const {
    const std::size_t skip = roomBeforeVoice > WholeBeforeVoice ? roomBeforeVoice - WholeBeforeVoice : 0;
    return audio.subspan(skip, audio.size() - skip - (EndSilence - WholeAfterVoice) * FrameSamples);
}

// A voice too short to have been decoded is a knock or a click.
std::optional<std::string> CommandSpotter::Judge() {
    const double seconds = static_cast<double>(voicedUntil) / FramesPerSecond;
    const bool decoded = decoding;
    const std::vector<std::int16_t> audio = std::move(kept);
    Enter(State::Quiet);
    if (!decoded) return std::nullopt;
    if (voiceDecoded < WarmUpSeconds) DecodeWhole(WholeUtterance(audio));
    voiceDecoded += seconds;
    const char* hyp = ps_get_hyp(grammar, nullptr);
    Utterance heard;
    heard.words = hyp ? hyp : "";
    heard.seconds = seconds;
    const SpokenCommand* match = nullptr;
    for (const SpokenCommand& c : commands)
        if (c.words == heard.words) match = &c;
    heard.phones = match ? Phones(match->words) : 0;
    const double phones = static_cast<double>(heard.phones);
    heard.accepted = match && heard.seconds <= longestCommandSeconds &&
                     heard.seconds <= LongestBeforePhones + LongestPerPhone * phones &&
                     heard.seconds >= ShortestPerPhone * phones;
    const auto among = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), match->words) != list.end();
    };
    if (heard.accepted && among(names.words)) {
        heard.margin = Margin(WholeUtterance(audio), match->words);
        heard.accepted = heard.margin && *heard.margin >= (NearOtherPhrase(match->words) ? nearNameMargin : nameMargin);
    } else if (heard.accepted && !names.Empty()) {
        // Beside names every phrase must fit too: "Select seven" heard as
        // "Select one" opened the form for a new machine, and all positions
        // share "select", so only the number tells them apart.
        heard.margin = Margin(WholeUtterance(audio), match->words);
        heard.accepted = heard.margin && *heard.margin >= phraseMargin;
    }
    last = heard;
    if (!heard.accepted) return std::nullopt;
    return match->phrase;
}

// The dictionary's alternates ("clear(2)") are heard wherever the word is in
// the grammar; the hypothesis names the word itself.
void CommandSpotter::AddBritishVariants(const std::vector<SpokenCommand>& phrases) {
    for (const SpokenCommand& phrase : phrases) {
        for (const std::string& word : WordsOf(phrase.words)) {
            if (!varied.insert(word).second) continue;
            char* pronunciation = ps_lookup_word(grammar, word.c_str());
            if (!pronunciation) continue;
            const std::vector<std::string> variants = BritishVariants(pronunciation);
            ckd_free(pronunciation);
            int next = 2;
            for (const std::string& variant : variants) {
                std::string name;
                for (;; ++next) {
                    name = word + "(" + std::to_string(next) + ")";
                    char* taken = ps_lookup_word(grammar, name.c_str());
                    if (!taken) break;
                    ckd_free(taken);
                }
                ps_add_word(grammar, name.c_str(), variant.c_str(), FALSE);
            }
        }
    }
}

// The list without one phrase: what the utterance would have been heard as
// had that machine or command not been on the list.
void CommandSpotter::LoadWithout(const std::string& words) {
    std::vector<SpokenCommand> rest;
    for (const SpokenCommand& c : commands)
        if (c.words != words) rest.push_back(c);
    rest.insert(rest.end(), names.elsewhere.begin(), names.elsewhere.end());
    const std::string jsgf = CommandGrammar(
        rest, [this](std::string_view w) { return Knows(w); }, namesRemarks);
    if (!SetGrammar(grammar, grammarConfig, jsgf, WithoutNameSearch))
        throw std::runtime_error("the command grammar without a name did not load");
}

// Both readings decode the utterance as a whole, so their scores are of the
// same audio normalised alike; their difference per frame is how much better
// the phrase fits than anything else the grammar holds, names included.
std::optional<double> CommandSpotter::Margin(std::span<const std::int16_t> audio, const std::string& words) {
    std::int32_t with = 0, without = 0;
    DecodeWhole(audio);
    const char* hyp = ps_get_hyp(grammar, &with);
    const bool same = hyp && words == hyp;
    LoadWithout(words);
    DecodeWhole(audio);
    const char* other = ps_get_hyp(grammar, &without);
    const bool otherHeard = other && *other;
    if (ps_set_search(grammar, SearchName) < 0) throw std::runtime_error("the command grammar did not load again");
    // With no reading at all without the name the search lost its way, which
    // says nothing about how clearly the name was said.
    if (!same || !otherHeard) return std::nullopt;
    return (with - without) / std::max<double>(1, static_cast<double>(audio.size() / FrameSamples));
}

std::vector<std::string> CommandSpotter::Pronunciation(std::string_view words) const {
    std::vector<std::string> phones;
    for (const std::string& word : WordsOf(words)) {
        if (char* pronunciation = ps_lookup_word(grammar, word.c_str())) {
            for (std::string& phone : WordsOf(pronunciation)) phones.push_back(std::move(phone));
            ckd_free(pronunciation);
        }
    }
    return phones;
}

// Near: sharing a word with the phrase ("Mixer four" and "Select four"), or
// sounding much alike.
bool CommandSpotter::NearOtherPhrase(const std::string& words) const {
    const std::vector<std::string> name = Pronunciation(words);
    const std::vector<std::string> nameWords = WordsOf(words);
    const auto near = [&](const SpokenCommand& other) {
        if (std::find(names.words.begin(), names.words.end(), other.words) != names.words.end()) return false;
        for (const std::string& w : WordsOf(other.words))
            if (std::find(nameWords.begin(), nameWords.end(), w) != nameWords.end()) return true;
        const std::vector<std::string> phones = Pronunciation(other.words);
        const double longer = static_cast<double>(std::max(name.size(), phones.size()));
        return static_cast<double>(EditDistance(name, phones)) <= NearShare * longer;
    };
    return std::any_of(commands.begin(), commands.end(), near) ||
           std::any_of(names.elsewhere.begin(), names.elsewhere.end(), near);
}

}  // namespace tarvex
