#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/audio/VoiceFrontEnd.h"
#include "platform/desktop/glasses/CommandGrammar.h"

struct cmd_ln_s;
struct ps_decoder_s;

namespace tarvex {

// Hears command phrases in a continuous stream of 16 kHz mono audio. The
// noise front end cleans the audio and tells voice from the room; its voice
// decisions cut the stream into utterances, each decoded against a grammar
// of the commands and of short everyday remarks. An utterance counts only
// when it is heard as a command and its voice lasts about as long as that command
// takes to say: sentences run longer, and a remark is heard as itself. The
// list in force when an utterance ends decides it: a new list decodes the
// utterance in progress again from its start. Used by one thread at a time.
class CommandSpotter {
public:
    // What the last utterance was heard as.
    struct Utterance {
        std::string words;  // the grammar's best reading, empty when none
        double seconds = 0;
        std::size_t phones = 0;  // in the reading's pronunciation
        bool accepted = false;
        // On a list with names: how much better it fitted than the list
        // without it.
        std::optional<double> margin;
    };

    // Phrases of a list that name things (machines) rather than work the
    // app, and the phrases the app's other screens offer. A name is acted on
    // only when it was said clearly: the other phrases are in the grammar to
    // be heard as themselves, and the name must sound better than the best
    // reading without it, by more the closer it sounds to another phrase.
    // Beside names, every other phrase on offer must sound better too.
    struct Names {
        std::vector<std::string> words;        // as SpokenCommand::words
        std::vector<SpokenCommand> elsewhere;  // heard, never acted on

        bool Empty() const { return words.empty(); }
    };

    // Loads the en-us model from modelDir; throws std::runtime_error when it does not load.
    CommandSpotter(const std::string& modelDir, std::unique_ptr<NoiseProcessor> processor);
    ~CommandSpotter();
    CommandSpotter(const CommandSpotter&) = delete;
    CommandSpotter& operator=(const CommandSpotter&) = delete;

    // Whether the pronouncing dictionary has the word.
    bool Knows(std::string_view word) const;
    // The commands to listen for from now on, the utterance in progress
    // included; none: hear nothing.
    void Listen(const std::vector<SpokenCommand>& commands, Remarks remarks = Remarks::Heard, Names names = {});
    // More audio. Returns the phrase of a command when an utterance ended as one.
    std::optional<std::string> Feed(std::span<const std::int16_t> samples);
    // What the speakers play from now on, in step with the audio still to be fed.
    void Played(std::span<const std::int16_t> samples) { frontEnd.Played(samples); }
    // Drops the utterance in progress, as when the microphone was taken away.
    void Drop();
    // Starts again in another room: nothing heard, nothing learned of the room.
    void NewRoom(std::unique_ptr<NoiseProcessor> processor);

    const std::optional<Utterance>& Last() const { return last; }

    // Utterances longer than this are talk, whatever they were heard as.
    double longestCommandSeconds;
    // How much better, per frame of the utterance, a name must sound than the
    // best reading without it; more for a name near another phrase; and any
    // other phrase of a list with names.
    double nameMargin;
    double nearNameMargin;
    double phraseMargin;

private:
    enum class State { Quiet, Speech, Talk };

    std::optional<std::string> FeedFrame(std::span<const std::int16_t> frame, bool voice);
    void Enter(State next);
    void StartUtterance();
    void Decode(std::span<const std::int16_t> samples);
    void EndUtterance();
    void DecodeWhole(std::span<const std::int16_t> audio);
    std::optional<std::string> Judge();
    std::span<const std::int16_t> WholeUtterance(std::span<const std::int16_t> audio) const;
    // How many sounds the words' pronunciations have.
    std::size_t Phones(std::string_view words) const;
    // The words' sounds in order.
    std::vector<std::string> Pronunciation(std::string_view words) const;
    // How much better per frame the utterance fits the phrase `words` than
    // the list without it; none when, decoded as a whole, it is no longer
    // that phrase, or the list without it gives no reading.
    std::optional<double> Margin(std::span<const std::int16_t> audio, const std::string& words);
    // Whether the name sounds close to one of the other phrases on offer or elsewhere.
    bool NearOtherPhrase(const std::string& words) const;
    void LoadWithout(const std::string& words);
    // Adds the British ways to say the phrases' words to the dictionary, once a word.
    void AddBritishVariants(const std::vector<SpokenCommand>& phrases);

    cmd_ln_s* grammarConfig = nullptr;
    ps_decoder_s* grammar = nullptr;
    std::vector<SpokenCommand> commands;
    Names names;
    Remarks namesRemarks = Remarks::Heard;
    std::set<std::string> varied;  // words whose variants are in the dictionary
    VoiceFrontEnd frontEnd;
    bool listening = false;           // a grammar is loaded
    bool decoding = false;            // the decoder is in an utterance
    double voiceDecoded = 0;          // seconds of voice the live decoding has heard
    std::size_t roomBeforeVoice = 0;  // samples of the utterance before its voice began
    // Quiet: waiting for a voice; Speech: an utterance runs; Talk: a voice
    // ran on too long for a command, and is let go by until it stops.
    State state = State::Quiet;
    std::size_t framesInState = 0;  // since the state began
    std::size_t voicedUntil = 0;    // frames into the utterance to its last voiced one
    std::size_t silentFrames = 0;   // since the last voiced one
    std::vector<bool> onsetWindow;  // the latest frames' voice, while quiet
    // The utterance's audio from a little before its voice, to decode again against a new list.
    std::vector<std::int16_t> kept;
    std::optional<Utterance> last;
    // How the decoder normalises a voice before it has heard one, for a new room.
    std::vector<float> initialMean;
    int initialNormalisation = 0;
};

}  // namespace tarvex
