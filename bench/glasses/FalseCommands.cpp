// Measures the desktop voice-command service's recogniser on synthetic
// speech: every command of a few screens spoken alone, and ordinary sentences
// a technician says near the device. Prints each utterance's length and a
// summary; --longest SECONDS tries another length limit.
//
//   glasses_false_commands [--longest SECONDS] [--model DIR]
//   glasses_false_commands --noise [--split tune|heldout] [--noises a,b] [--levels 30,10] [--threads N]
//
// With --noise, only the sentences, in the split's voices and rates, each
// against one screen's list in turn, in each plant noise at each level
// (bench/noise): prints the commands acted on per noise and level.

#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bench/noise/Conditions.h"
#include "platform/desktop/audio/Resample.h"
#include "platform/desktop/glasses/CommandSpotter.h"
#include "platform/desktop/tts/SpeechToWav.h"

namespace tarvex {
namespace {

// Screens' phrase lists as the app hands them over.
const std::vector<std::vector<std::string>> Screens = {
    {"I agree", "Select one", "Scroll down", "Scroll up"},
    {"I understand", "Select one", "Scroll down", "Scroll up"},
    {"Talk", "Take image", "Send", "New session", "Close app", "Select one", "Select two", "Select three",
     "Select four", "Select five", "Scroll down", "Scroll up"},
    {"Try again",   "Talk",          "Clear",        "Retake image", "Send",         "Last image",  "Change machine",
     "New session", "Confirm close", "Select one",   "Select two",   "Select three", "Select four", "Select five",
     "Select six",  "Select seven",  "Select eight", "Select nine",  "Scroll down",  "Scroll up"},
    {"Capture", "Zoom out", "Zoom in", "Cancel", "Select one", "Select two", "Select three", "Select four"},
    {"Talk", "Back", "Select one", "Select two", "Scroll down", "Scroll up"},
};

// Talk that is not a command, some of it close to one.
const std::vector<std::string> Sentences = {
    "the conveyor stops after a few seconds",
    "the motor is running hot on the left side",
    "I measured twenty four volts at the terminal",
    "can you check the pressure on the hydraulic pump",
    "the belt is slipping when the load is heavy",
    "we replaced the fuse yesterday but it tripped again",
    "there is a strange noise coming from the gearbox",
    "what does error code forty two mean",
    "the sensor light is blinking red",
    "I think the relay is stuck",
    "hand me the screwdriver please",
    "let me have a look at the wiring diagram",
    "the temperature reading keeps jumping around",
    "okay that makes sense",
    "I will send the report tomorrow",
    "take a break for ten minutes",
    "the image on the panel is blurry",
    "select the right cable for this job",
    "we need to talk to the supervisor",
    "scroll through the manual to find it",
    "close the cabinet door before starting",
    "I agree with you about the bearing",
    "cancel the order for the spare parts",
    "capture the readings every hour",
    "new parts arrive next week",
    "zoom meeting at three o'clock",
    "the pump is making a clicking sound",
    "is the emergency stop released",
    "check the oil level first",
    "yes",
    "no",
    "hmm let me think",
    "alright",
    "good morning",
    "where is the main breaker",
    "the display says overload",
    "try the other switch",
    "last time it worked fine",
    "back off the tension a little",
    "clear the jam in the feeder",
};

// Synthesizes the text, brings it to the 16 kHz rate the spotter is fed at, and lays a low noise
// over the whole clip, silence included. The seed is taken by reference and left advanced, so
// successive utterances get different noise and the audio of each depends on how many samples were
// made before it.
std::vector<std::int16_t> Spoken(const std::string& text, std::uint32_t& seed) {
    PcmAudio audio = Resample(SynthesizeSpeech(text), 16000);
    std::vector<std::int16_t> samples(8000, 0);  // half a second of room before
    samples.insert(samples.end(), audio.samples.begin(), audio.samples.end());
    samples.resize(samples.size() + 16000, 0);  // and a second after
    for (auto& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        // The shift uses the upper half of the seed because the low bits of such a generator
        // repeat after short cycles. The remainder is 0 to 130, so noise runs from -65 to 65: an
        // upper half of 200 gives 69, then 4.
        const int noise = static_cast<int>((seed >> 16) % 131) - 65;  // about -59 dBFS
        // The sum is made as an int and clamped before narrowing. A sample of 32760 with noise 65
        // is 32825, which would turn negative in 16 bits but is held at 32767.
        s = static_cast<std::int16_t>(std::clamp(s + noise, -32768, 32767));
    }
    return samples;
}

// The phrases the utterances were heard as, fed chunk by chunk as the service does.
std::vector<std::string> Hear(CommandSpotter& spotter, const std::vector<std::int16_t>& samples) {
    std::vector<std::string> heard;
    constexpr std::size_t Chunk = 512;
    for (std::size_t at = 0; at < samples.size(); at += Chunk) {
        // The last chunk may be short: 24000 samples make 46 full chunks and one of 448. Without
        // the min, subspan would reach past the end of the samples.
        const std::size_t n = std::min(Chunk, samples.size() - at);
        // Nothing tells the spotter that the audio is over, so a phrase counts only if Feed
        // returns it while samples remain. The second of room after the speech leaves time for
        // that.
        if (auto phrase = spotter.Feed(std::span(samples).subspan(at, n))) heard.push_back(*phrase);
    }
    return heard;
}

// Runs both quiet-room passes on one thread with one spotter and one running seed, so changing the
// phrases or their order also changes the noise under every later utterance.
int Run(int argc, char** argv) {
    std::string model = "/usr/share/pocketsphinx/model/en-us";
    std::string longest;
    // Arguments are read as name and value pairs. An unknown name is passed over together with its
    // value, and a final name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--longest") longest = argv[i + 1];
        if (name == "--model") model = argv[i + 1];
    }
    CommandSpotter spotter(model, MakeNoiseProcessor(NoiseProcessing::WebRtc));
    if (!longest.empty()) spotter.longestCommandSeconds = std::atof(longest.c_str());
    std::uint32_t seed = 12345;
    int commands = 0, heardRight = 0, missed = 0, wrong = 0;
    std::cout << std::fixed << std::setprecision(2);
    for (const auto& screen : Screens) {
        // The spotter itself answers which words it knows, so it must exist before a list can be
        // built. The list is the same for the whole screen and is built once.
        const auto spoken = SpokenCommands(screen, [&](std::string_view w) { return spotter.Knows(w); });
        for (const std::string& phrase : screen) {
            spotter.Listen(spoken);
            const auto heard = Hear(spotter, Spoken(phrase, seed));
            ++commands;
            const double seconds = spotter.Last() ? spotter.Last()->seconds : 0;
            // Right means exactly one phrase and the one spoken: "Talk" heard twice, or "Talk"
            // followed by "Send", counts as wrong. Each command lands in one of the three counts,
            // so they add up to the total.
            if (heard.size() == 1 && heard[0] == phrase) {
                ++heardRight;
            } else if (heard.empty()) {
                ++missed;
            } else {
                ++wrong;
            }
            std::cout << "command  " << std::setw(5) << seconds << " s  " << phrase << " -> "
                      << (heard.empty() ? "(nothing)" : heard[0]) << " ["
                      << (spotter.Last() ? spotter.Last()->words : "") << "]\n";
        }
    }
    int sentences = 0, falseCommands = 0;
    for (const auto& screen : Screens) {
        const auto spoken = SpokenCommands(screen, [&](std::string_view w) { return spotter.Knows(w); });
        for (const std::string& sentence : Sentences) {
            spotter.Listen(spoken);
            const auto heard = Hear(spotter, Spoken(sentence, seed));
            ++sentences;
            // Adds every phrase heard, not one per sentence, so a sentence that triggers two
            // commands counts twice.
            falseCommands += static_cast<int>(heard.size());
            if (spotter.Last())
                std::cout << "sentence " << std::setw(5) << spotter.Last()->seconds << " s  " << sentence << " -> "
                          << (heard.empty() ? "(nothing)" : heard[0]) << " ["
                          << (spotter.Last() ? spotter.Last()->words : "") << "]\n";
        }
    }
    std::cout << "longest command " << spotter.longestCommandSeconds << " s\n";
    std::cout << "commands: " << heardRight << " of " << commands << " heard right, " << missed << " missed, " << wrong
              << " heard wrong\n";
    std::cout << "sentences: " << falseCommands << " false commands in " << sentences
              << " sentences (each sentence against each screen's list)\n";
    return 0;
}

// Spreads every pairing of condition and spoken sentence over threads and counts the phrases
// heard. The command line has --noise at argv[1], so the options proper start at index 2.
int InNoise(int argc, char** argv) {
    const BenchOptions options(argc, argv, {}, 2);
    const std::string model = options.Model(), split = options.Split();
    const std::string levels = options.Text("--levels", "quiet,30,20,15,10,5,soft6,soft12");
    const unsigned threads = options.Threads();
    const BenchSplit half = SplitNamed(split);
    const auto cache = options.Cache();
    const std::vector<std::int16_t> talk = RadioTalk(cache, half.radioVoice);
    std::vector<std::vector<std::int16_t>> said;
    for (const auto& voice : half.voices)
        for (int rate : half.rates)
            for (const std::string& sentence : Sentences) {
                // Only silence is put around the speech here, since the noise differs by condition
                // and is mixed in per job. Sentences are the innermost loop, which lets the report
                // below recover the text from the index modulo the number of sentences.
                std::vector<std::int16_t> audio(8000, 0);
                const auto spoken = SpeakCached(cache, sentence, voice, rate);
                audio.insert(audio.end(), spoken.begin(), spoken.end());
                audio.resize(audio.size() + 16000, 0);
                said.push_back(std::move(audio));
            }
    const std::vector<NoiseCondition> conditions = ConditionsFor(options.Text("--noises", ""), levels);
    std::vector<int> falseCommands(conditions.size(), 0);
    std::mutex mutex;
    ParallelFor(conditions.size() * said.size(), threads, [&](std::size_t job) {
        // Each worker thread builds a spotter on its first job and keeps it for later ones. The
        // static mutex is shared by all threads and held only during construction.
        thread_local std::unique_ptr<CommandSpotter> spotter;
        if (!spotter) {
            static std::mutex starting;  // pocketsphinx sets up its log as a decoder starts
            std::lock_guard lock(starting);
            spotter = std::make_unique<CommandSpotter>(model, MakeNoiseProcessor(NoiseProcessing::WebRtc));
        }
        // One job number encodes both indices. With 240 clips, job 500 is condition 2 and clip 20.
        const std::size_t c = job / said.size(), s = job % said.size();
        // Which jobs follow each other on a thread depends on scheduling, so every job brings a
        // new noise processor rather than one that has already run on another job's noise.
        spotter->NewRoom(MakeNoiseProcessor(NoiseProcessing::WebRtc));
        // The screen depends on the clip alone, so every condition tests the same pairings. With
        // 40 sentences and 6 screens, the first sentence meets screen 0 as clip 0 and screen 4 as
        // clip 40.
        spotter->Listen(
            SpokenCommands(Screens[s % Screens.size()], [&](std::string_view w) { return spotter->Knows(w); }));
        // The noise seed comes from the job number, not from the thread or the order of finishing.
        const auto heard = Hear(*spotter, Noisy(said[s], conditions[c], half.seedBase + 900000 + job, talk));
        // Taken only after the slow recognition, so threads wait just for the shared counts and
        // the printing.
        std::lock_guard lock(mutex);
        falseCommands[c] += static_cast<int>(heard.size());
        // The held-out half's failures stay unread while tuning; only its totals are printed.
        if (split == "tune" && !heard.empty())
            std::cout << "false " << conditions[c].Name() << " \"" << Sentences[s % Sentences.size()] << "\" -> "
                      << heard.back() << ", voice " << spotter->Last()->seconds << " s, " << spotter->Last()->phones
                      << " phones"
                      << "\n";
    });
    // Totals over all noises for each level. The keys are text, so the levels print in string
    // order, with "10" before "5".
    std::map<std::string, int> byLevel;
    std::cout << std::fixed << std::setprecision(2) << "split " << split << ", " << said.size()
              << " sentences per noise and level\n";
    for (std::size_t c = 0; c < conditions.size(); ++c) {
        std::cout << std::left << std::setw(20) << conditions[c].Name() << " " << falseCommands[c] << "\n";
        byLevel[conditions[c].level] += falseCommands[c];
    }
    // Recovers the number of noises, taking it that there is one condition per noise and level: 40
    // conditions over the 8 default levels give 5. The max keeps an empty level list from dividing
    // by zero.
    const std::size_t kinds = conditions.size() / std::max<std::size_t>(CommaList(levels).size(), 1);
    for (const auto& [level, n] : byLevel)
        std::cout << "level " << std::setw(7) << level << " " << n << " false commands in " << kinds * said.size()
                  << " sentences (" << 100.0 * n / std::max<std::size_t>(kinds * said.size(), 1) << "%)\n";
    return 0;
}

}  // namespace
}  // namespace tarvex

// The noise run is chosen only when --noise is the first argument; anything else goes to the
// quiet-room run.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--noise") return tarvex::InNoise(argc, argv);
    return tarvex::Run(argc, argv);
}
