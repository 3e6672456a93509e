// Free dictation with the technicians' language model against the generic
// en-us model, on held-out sentences spoken by espeak-ng in several voices.
// Each sentence becomes a 16 kHz recording with a quiet room's noise floor,
// made the way the speech end-to-end tests make theirs, and is decoded as one
// utterance by each model. Prints the word error rate, how many closing
// "send"s were caught, how many sends were heard where none was said, and how
// many spoken commands were heard exactly.
//
//   dictation_compare [--heldout FILE] [--voices en-us,en-us+f3] [--show]
//   dictation_compare --noise [--split tune|heldout] [--noises white,...] [--levels quiet,15,10]
//                     [--front-end webrtc|speex|none] [--threads N]
//
// With --noise, the technicians' model alone hears each sentence in the
// split's voices and rates, in each plant noise at each level (bench/noise),
// through the noise front end, with the room running on 2.5 s after the
// words: it prints the word error per noise and level, and how many turns
// the front end's voice decisions ended within that time.
//
// Not a test: it takes a minute or two and its figures are for reading.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/noise/Conditions.h"
#include "platform/desktop/audio/VoiceFrontEnd.h"
#include "platform/desktop/speech/Endpointer.h"
#include "platform/desktop/speech/PocketsphinxDecoder.h"
#include "platform/desktop/speech/SpeechOptions.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// The talk flow's spoken commands: they are in the corpus on purpose.
const std::set<std::string> CommandPhrases = {"take image",   "take an image",  "take photo",  "take a photo",
                                              "take picture", "take a picture", "new session", "show markup",
                                              "show me",      "last image",     "send"};

// Reads a file as one sentence per line in a normal form: a '#' cuts off the rest of its line,
// runs of blanks shrink to one space, and lines left empty are dropped. "take   image  # slow"
// comes out as "take image". Since both the held-out file and the corpus pass through here,
// sentences can be compared as plain strings. A file that can't be opened throws, so a wrong path
// doesn't pass for an empty list.
std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string word, joined;
        while (words >> word) joined += (joined.empty() ? "" : " ") + word;
        if (!joined.empty()) lines.push_back(joined);
    }
    return lines;
}

// Splits at white space only. Case and punctuation stay, so "Send" and "send" count as different
// words; empty text gives no words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Substitutions, insertions and deletions that turn the reference into the hypothesis.
std::size_t EditDistance(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    // One row of the edit distance table is enough: after round i, row[j] is the cost of turning
    // the first i reference words into the first j heard ones. It starts as the row for no
    // reference words, where j heard words are j insertions.
    std::vector<std::size_t> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        // The row is overwritten in place, so the previous round's value at j - 1 has to be
        // carried along here; a substitution or a match builds on it.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are a deletion, an insertion, and a substitution (free when the
            // words match). For "take image" heard as "take an image send", the row goes from 0 1
            // 2 3 4 to 1 0 1 2 3 and then 2 1 1 1 2: two insertions, so 2 errors.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // With nothing heard this is the reference's length. Insertions count too, so a sentence can
    // have more errors than words and its error rate can pass 100 %.
    return row[hyp.size()];
}

// Compares the whole last word, so "resend" at the end is no send, and neither is an empty
// hypothesis.
bool EndsWithSend(const std::string& text) {
    const auto words = Words(text);
    return !words.empty() && words.back() == "send";
}

// Waits for the command to end. Its output is thrown away, so the exception carries the command
// line itself for running it again by hand.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// espeak-ng, then sox (repeatable, -R) to 16 kHz mono 16-bit with a little
// silence around the speech, then white noise about 30 dB under it.
fs::path Recording(const fs::path& dir, const std::string& voice, std::size_t index, const std::string& text) {
    // Voice and index make the name unique within the folder, such as "en-us-0". The raw, speech
    // and noise files stay beside the finished one until the folder goes.
    const std::string stem = (dir / (voice + "-" + std::to_string(index))).string();
    Run("espeak-ng -v " + Quoted(voice) + " -w " + Quoted(stem + "-raw.wav") + " " + Quoted(text));
    // The padding comes before the noise is made, so the noise also covers the 0.3 s before the
    // words and the 0.5 s after them.
    Run("sox -R " + Quoted(stem + "-raw.wav") + " -r 16000 -c 1 -b 16 " + Quoted(stem + "-speech.wav") +
        " pad 0.3 0.5");
    // With no length given, synth takes that of its input, so the noise is exactly as long as the
    // padded speech and in the same format.
    Run("sox -R " + Quoted(stem + "-speech.wav") + " " + Quoted(stem + "-noise.wav") + " synth whitenoise vol 0.002");
    // The explicit volumes of 1 matter: without them sox scales each mixed input down by the
    // number of inputs, which would halve the speech.
    Run("sox -R -m -v 1 " + Quoted(stem + "-speech.wav") + " -v 1 " + Quoted(stem + "-noise.wav") + " " +
        Quoted(stem + ".wav"));
    return stem + ".wav";
}

// Takes the recording through one whole utterance. The decoder is the caller's and is used again
// for the next recording, so the start and end must stay paired, and the hypothesis is read only
// after the end.
std::string Decode(PocketsphinxDecoder& decoder, const fs::path& wav) {
    const std::vector<std::int16_t> samples = LoadSpeechWav(wav.string());
    decoder.StartUtterance();
    constexpr std::size_t Chunk = 512;  // as the recognizer feeds it
    // The last chunk is whatever is left: 1300 samples go in as 512, 512 and 276.
    for (std::size_t at = 0; at < samples.size(); at += Chunk)
        decoder.Process({samples.data() + at, std::min(Chunk, samples.size() - at)});
    decoder.EndUtterance();
    return decoder.Hypothesis();
}

// Counts for one row of the table. A sentence falls into just one of three groups: a command
// phrase, dictation with a closing "send", or dictation without one. The words and errors fields
// cover all three, the dictation ones the last two.
struct Tally {
    std::size_t words = 0, errors = 0;
    std::size_t dictationWords = 0, dictationErrors = 0;
    std::size_t sendsSaid = 0, sendsCaught = 0;
    std::size_t withoutSend = 0, falseSends = 0;
    std::size_t commandsSaid = 0, commandsCaught = 0;

    void Add(const std::string& said, const std::string& heard) {
        const auto ref = Words(said);
        const std::size_t e = EditDistance(ref, Words(heard));
        words += ref.size();
        errors += e;
        const bool command = CommandPhrases.count(said) > 0;
        if (command) {
            ++commandsSaid;
            commandsCaught += heard == said;
            // Leaving here keeps commands out of the dictation figures. The phrase "send" alone is
            // a command too, so it is not also counted as a closing send.
            return;
        }
        dictationWords += ref.size();
        dictationErrors += e;
        if (EndsWithSend(said)) {
            ++sendsSaid;
            sendsCaught += EndsWithSend(heard);
        } else {
            ++withoutSend;
            falseSends += EndsWithSend(heard);
        }
    }
};

// An empty whole gives "0.0 %" instead of a division by zero, as when the held-out file has
// nothing but commands. 1 of 8 gives "12.5 %".
std::string Percent(std::size_t part, std::size_t whole) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << (whole ? 100.0 * part / whole : 0.0) << " %";
    return out.str();
}

std::string Share(std::size_t part, std::size_t whole) { return std::to_string(part) + "/" + std::to_string(whole); }

// The column widths must match those of the heading that Compare prints.
void PrintRow(const std::string& model, const std::string& voice, const Tally& t) {
    std::cout << std::left << std::setw(9) << model << std::setw(12) << voice << std::right << std::setw(9)
              << Percent(t.errors, t.words) << std::setw(12) << Percent(t.dictationErrors, t.dictationWords)
              << std::setw(8) << Share(t.sendsCaught, t.sendsSaid) << std::setw(8) << Share(t.falseSends, t.withoutSend)
              << std::setw(10) << Share(t.commandsCaught, t.commandsSaid) << "\n";
}

struct Settings {
    fs::path heldout = TARVEX_HELDOUT_FILE;
    std::vector<std::string> voices = {"en-us", "en-us+f3"};
    bool show = false;
};

// An option that needs a value is matched only when another argument follows it, so a trailing
// "--voices" ends in the usage error like an unknown option.
Settings ReadSettings(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--show") {
            s.show = true;
        } else if (arg == "--heldout" && i + 1 < argc) {
            s.heldout = argv[++i];
        } else if (arg == "--voices" && i + 1 < argc) {
            // The list replaces the default voices instead of adding to them. Empty entries are
            // skipped, so "a,,b" gives two voices and "," gives none, which is refused below.
            s.voices.clear();
            std::istringstream list(argv[++i]);
            for (std::string v; std::getline(list, v, ',');)
                if (!v.empty()) s.voices.push_back(v);
        } else {
            throw std::invalid_argument("usage: dictation_compare [--heldout FILE] [--voices a,b] [--show]");
        }
    }
    if (s.voices.empty()) throw std::invalid_argument("--voices needs at least one voice");
    return s;
}

// A held-out sentence the model was built from would flatter it.
void RefuseCorpusSentences(const std::vector<std::string>& sentences) {
    // Command phrases are exempt, as they are in the corpus by design. The match is on the whole
    // sentence; one that differs by a single word passes.
    const auto corpus = Lines(TARVEX_DICTATION_CORPUS);
    const std::set<std::string> known(corpus.begin(), corpus.end());
    for (const auto& s : sentences)
        if (!CommandPhrases.count(s) && known.count(s))
            throw std::runtime_error("held-out sentence is in the corpus: " + s);
}

int Compare(const Settings& settings) {
    const auto sentences = Lines(settings.heldout);
    RefuseCorpusSentences(sentences);
    std::string pattern = (fs::temp_directory_path() / "tarvex-dictation-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so the string must be writable and is
    // read only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    const fs::path dir = pattern;
    // Removes the folder on every way out of the function, including an exception from a failed
    // command. The error code overload keeps the destructor from throwing while another exception
    // is under way.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    // All recordings are made before any decoding, so both models hear the very same files.
    // Position i in a voice's list belongs to sentence i.
    std::map<std::string, std::vector<fs::path>> recordings;
    for (const auto& voice : settings.voices)
        for (std::size_t i = 0; i < sentences.size(); ++i)
            recordings[voice].push_back(Recording(dir, voice, i, sentences[i]));

    std::cout << sentences.size() << " sentences, voices:";
    for (const auto& v : settings.voices) std::cout << " " << v;
    std::cout << "\n\n"
              << std::left << std::setw(9) << "model" << std::setw(12) << "voice" << std::right << std::setw(9) << "WER"
              << std::setw(12) << "WER dict." << std::setw(8) << "send" << std::setw(8) << "false" << std::setw(10)
              << "commands"
              << "\n";
    for (const char* model : {DomainLanguageModel, GenericLanguageModel}) {
        SpeechOptions options;
        options.languageModel = model;
        PocketsphinxDecoder decoder(options);
        Tally all;
        for (const auto& voice : settings.voices) {
            Tally one;
            for (std::size_t i = 0; i < sentences.size(); ++i) {
                const std::string heard = Decode(decoder, recordings[voice][i]);
                one.Add(sentences[i], heard);
                all.Add(sentences[i], heard);
                // Misheard sentences go to stderr, so the table on stdout can be redirected
                // without them.
                if (settings.show && heard != sentences[i])
                    std::cerr << model << " " << voice << ": \"" << sentences[i] << "\" -> \"" << heard << "\"\n";
            }
            PrintRow(model, voice, one);
        }
        PrintRow(model, "all", all);
    }
    std::cout << "\nWER: all sentences; WER dict.: without the command phrases; send: closing sends caught;\n"
                 "false: sends heard in sentences without one; commands: command phrases heard exactly.\n";
    return 0;
}

int NoiseCompare(const BenchOptions& options) {
    const auto sentences = Lines(TARVEX_HELDOUT_FILE);
    RefuseCorpusSentences(sentences);
    const std::string frontEnd = options.Text("--front-end", "webrtc");
    const auto processing = NoiseProcessingNamed(frontEnd);
    if (!processing) throw std::invalid_argument("unknown front end " + frontEnd);
    const BenchSplit half = SplitNamed(options.Split());
    const fs::path cache = options.Cache();
    // Made once, before the threads start; the jobs share it and only read it.
    const std::vector<std::int16_t> talk = RadioTalk(cache, half.radioVoice);
    // Each sentence in each voice at each rate, the room's 0.3 s before it and 2.5 s after.
    struct Said {
        std::string text;
        std::vector<std::int16_t> audio;
    };
    std::vector<Said> said;
    for (const auto& voice : half.voices)
        for (int rate : half.rates)
            for (const auto& text : sentences) {
                // At 16 kHz this is 4800 zero samples. The multiplication comes first, so the
                // integer division loses nothing.
                std::vector<std::int16_t> audio(SpeechSampleRate * 3 / 10, 0);
                const auto spoken = SpeakCached(cache, text, voice, rate);
                audio.insert(audio.end(), spoken.begin(), spoken.end());
                // The 2.5 s tail must stay longer than the endpointer's 2 s of silence below, or
                // no turn could end after the last word. It leaves half a second to spare.
                audio.resize(audio.size() + SpeechSampleRate * 5 / 2, 0);
                said.push_back({text, std::move(audio)});
            }
    const std::vector<NoiseCondition> conditions =
        ConditionsFor(options.Text("--noises", ""), options.Text("--levels", "quiet,15,10"));
    struct Result {
        std::size_t words = 0, errors = 0, turns = 0, ended = 0;
    };
    std::vector<Result> results(conditions.size());
    std::mutex mutex;
    // One job is one sentence under one condition. The quotient picks the condition and the
    // remainder the sentence: with 300 sentences, job 650 is condition 2, sentence 50.
    ParallelFor(conditions.size() * said.size(), options.Threads(), [&](std::size_t job) {
        // A decoder holds the state of its utterance, so threads can't share one. Each thread
        // builds its own at its first job and keeps it for the later ones, which spares loading
        // the model every time.
        thread_local std::unique_ptr<PocketsphinxDecoder> decoder;
        if (!decoder) {
            static std::mutex starting;  // pocketsphinx sets up its log as a decoder starts
            std::lock_guard lock(starting);
            SpeechOptions options;
            options.languageModel = DomainLanguageModel;
            decoder = std::make_unique<PocketsphinxDecoder>(options);
        }
        const std::size_t c = job / said.size();
        const Said& s = said[job % said.size()];
        // The seed follows from the job's number, not from the thread that runs it, so the number
        // of threads doesn't change which seed a sentence gets.
        const auto audio = Noisy(s.audio, conditions[c], half.seedBase + static_cast<std::uint32_t>(job), talk);
        // The front end and the endpointer are new for each job, so nothing they learned or
        // counted in one noise carries over into the next.
        VoiceFrontEnd frontEnd(MakeNoiseProcessor(*processing));
        // The app's turns end after 2 s without speech.
        Endpointer endpointer(2 * SpeechSampleRate, 8 * SpeechSampleRate);
        bool ended = false;
        decoder->StartUtterance();
        constexpr std::size_t Chunk = 512;
        // Stops as soon as the turn ends, and the rest of the audio is never decoded. A turn ended
        // too early, in a pause between words, therefore shows up as deletions in the word error.
        for (std::size_t at = 0; at < audio.size() && !ended; at += Chunk) {
            const auto cleaned = frontEnd.Clean(std::span(audio).subspan(at, std::min(Chunk, audio.size() - at)));
            if (cleaned.samples.empty()) continue;
            decoder->Process(cleaned.samples);
            // One voiced decision makes the whole chunk count as speech.
            const bool voice = std::find(cleaned.voice.begin(), cleaned.voice.end(), true) != cleaned.voice.end();
            // Time is measured in the samples the front end gave out, not in those read from the
            // recording.
            ended = endpointer.Feed(cleaned.samples.size(), voice) == Endpointer::Step::EndOfSpeech;
        }
        decoder->EndUtterance();
        const auto ref = Words(s.text);
        const std::size_t errors = EditDistance(ref, Words(decoder->Hypothesis()));
        // Taken only for the sums; decoding and scoring run outside the lock, so threads hardly
        // wait for each other.
        std::lock_guard lock(mutex);
        results[c].words += ref.size();
        results[c].errors += errors;
        ++results[c].turns;
        results[c].ended += ended;
    });
    std::cout << "split " << options.Split() << ", front end " << frontEnd << ", " << said.size()
              << " sentences per condition\n";
    // Sums counts, not percentages, so a level's error rate is weighted by words. The map prints
    // the levels in the order of their names, not in the order asked for.
    std::map<std::string, Result> byLevel;
    for (std::size_t c = 0; c < conditions.size(); ++c) {
        const Result& r = results[c];
        std::cout << std::left << std::setw(20) << conditions[c].Name() << " WER " << std::setw(8)
                  << Percent(r.errors, r.words) << " turns ended " << Share(r.ended, r.turns) << "\n";
        Result& l = byLevel[conditions[c].level];
        l.words += r.words;
        l.errors += r.errors;
        l.turns += r.turns;
        l.ended += r.ended;
    }
    for (const auto& [level, r] : byLevel)
        std::cout << "level " << std::setw(7) << level << " WER " << std::setw(8) << Percent(r.errors, r.words)
                  << " turns ended " << Share(r.ended, r.turns) << "\n";
    return 0;
}

}  // namespace
}  // namespace tarvex

// "--noise" is recognised only as the first argument; anywhere else it reaches ReadSettings and
// gives the usage error. Exceptions that reach here become one line on stderr and exit code 1.
int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::string(argv[1]) == "--noise")
            return tarvex::NoiseCompare(tarvex::BenchOptions(argc, argv, {}, 2));
        return tarvex::Compare(tarvex::ReadSettings(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "dictation_compare: " << e.what() << "\n";
        return 1;
    }
}
