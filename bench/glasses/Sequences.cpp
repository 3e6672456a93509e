// Measures the voice-command service's recogniser on commands said one after
// the other, the way a technician walks the app's screens: each recording
// holds 3 to 6 commands with pauses of 0.8 to 3 s, made by espeak-ng in one of
// two voices at 140 words a minute, with a quiet room's noise mixed in by
// sox. The screens' phrase lists change the moment a command is acted on, one
// frame after the recogniser handed it over, as the app does. Prints each
// command's outcome and a summary: the share acted on, the commands acted on
// that were not said, and the time from the end of a command's speech to its
// action (the audio waited for plus the decoding time).
//
//   glasses_sequences [--model DIR] [--keep DIR]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop/audio/Wav.h"
#include "platform/desktop/glasses/CommandSpotter.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {
namespace {

// Each sequence goes through two stages: Record turns its commands into one recording with
// espeak-ng and sox and notes when each command's speech ends, then Walk feeds that recording to
// the spotter and compares what comes out with those times. Walk also follows the screens through
// the table in Screens, because the phrases the spotter listens for depend on the commands heard
// so far. One spotter, one random seed and one Totals run through all sequences, and Main prints
// the summary from the Totals. The audio passes through files with fixed names in one working
// folder, so the sequences have to be made one after another.
constexpr int Rate = 16000;
constexpr std::size_t Chunk = 512;  // as the service reads
// One frame at 60 a second, added to each latency for the frame the app takes to act.
constexpr double FrameSeconds = 1.0 / 60;

// The screens the commands walk, with their phrases as the app offers them
// (a company with machine history on and two machines), and where each
// command leads.
struct Screen {
    // The order matters: the labels first, then one "Select ..." phrase for each label in the same
    // order, then the scroll phrases. LabelOf finds a label by counting from the first "Select
    // ...".
    std::vector<std::string> phrases;
    // Keyed by label, never by a "Select ..." phrase, so a heard phrase goes through LabelOf
    // before the lookup. A label with no entry leaves the screen as it is.
    std::map<std::string, std::string> next;
};

// Appends the position phrases to a screen's labels: {"Talk", "Cancel"} becomes Talk, Cancel,
// Select one, Select two, Scroll down, Scroll up. The count n is taken before the loop because
// labels grows inside it, and it stops at 10, the number of words in the table.
std::vector<std::string> WithPositions(std::vector<std::string> labels, bool scroll = true) {
    static const char* Words[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    const std::size_t n = std::min<std::size_t>(labels.size(), 10);
    for (std::size_t i = 0; i < n; ++i) labels.push_back(std::string("Select ") + Words[i]);
    if (scroll) labels.insert(labels.end(), {"Scroll down", "Scroll up"});
    return labels;
}

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Each screen named as a destination or as a sequence's start needs an entry of its
// own, since Walk looks screens up with at(), which throws for a missing key. That is why "closed"
// is listed although it offers nothing.
const std::map<std::string, Screen>& Screens() {
    static const std::map<std::string, Screen> screens = {
        {"terms", {WithPositions({"I agree"}), {{"I agree", "picker"}}}},
        {"safety", {WithPositions({"I understand"}), {{"I understand", "picker"}}}},
        {"picker",
         {WithPositions({"New machine", "Skip", "Press 4", "Conveyor 2"}),
          {{"Skip", "main"}, {"Press 4", "main"}, {"Conveyor 2", "main"}, {"New machine", "form"}}}},
        {"form", {WithPositions({"Talk", "Cancel"}), {{"Cancel", "picker"}}}},
        {"main",
         {WithPositions({"Talk", "Take image", "Send", "Change machine", "New session", "Close app"}),
          {{"Take image", "camera"},
           {"Close app", "confirm"},
           {"Change machine", "picker"},
           {"New session", "picker"}}}},
        {"confirm",
         {WithPositions({"Talk", "Take image", "Send", "Change machine", "New session", "Confirm close"}),
          {{"Confirm close", "closed"}, {"Take image", "camera"}}}},
        {"camera",
         {WithPositions({"Capture", "Zoom out", "Zoom in", "Cancel"}, false),
          {{"Capture", "photo"}, {"Cancel", "main"}, {"Zoom in", "camera"}, {"Zoom out", "camera"}}}},
        {"photo",
         {WithPositions({"Talk", "Retake image", "Send", "Last image", "Change machine", "New session", "Close app"}),
          {{"Last image", "markup"}, {"Retake image", "camera"}, {"Close app", "photo-confirm"}}}},
        {"photo-confirm",
         {WithPositions(
              {"Talk", "Retake image", "Send", "Last image", "Change machine", "New session", "Confirm close"}),
          {{"Confirm close", "closed"}}}},
        {"markup", {WithPositions({"Talk", "Back"}), {{"Back", "photo"}}}},
        {"closed", {{}, {}}},
    };
    return screens;
}

// The label a phrase presses: "Select two" presses the second.
std::string LabelOf(const Screen& screen, const std::string& phrase) {
    const auto at = std::find(screen.phrases.begin(), screen.phrases.end(), phrase);
    const auto select = std::find_if(screen.phrases.begin(), screen.phrases.end(),
                                     [](const std::string& p) { return p.starts_with("Select "); });
    if (at <= select || select == screen.phrases.end()) return phrase;
    // The distance from the first "Select ..." is the label's index. On "main", with six labels,
    // "Select one" is at 6 and "Select two" at 7, so 7 - 6 = 1 gives "Take image". A scroll phrase
    // lands on a "Select ..." entry instead, which no next table holds, so scrolling keeps the
    // screen.
    return screen.phrases[static_cast<std::size_t>(at - select)];
}

struct Sequence {
    std::string start;
    std::vector<std::string> commands;
};

const std::vector<Sequence> Sequences = {
    {"safety", {"I understand", "Skip", "Close app", "Confirm close"}},
    {"terms", {"I agree", "Press 4", "Take image", "Capture"}},
    {"safety", {"I understand", "Conveyor 2", "Take image", "Zoom in", "Capture", "Last image"}},
    {"safety", {"I understand", "Skip", "Take image", "Cancel", "Close app", "Confirm close"}},
    {"main", {"Take image", "Zoom in", "Zoom out", "Capture"}},
    {"photo", {"Last image", "Back", "Close app", "Confirm close"}},
    {"terms", {"I agree", "New machine", "Cancel", "Skip"}},
    {"safety", {"I understand", "Select two", "Close app"}},
    {"main", {"Select two", "Capture", "Last image", "Back"}},
    {"main", {"Change machine", "Press 4", "Take image", "Capture"}},
    {"safety", {"I understand", "Press 4", "Close app", "Confirm close"}},
    {"camera", {"Zoom in", "Zoom in", "Capture", "Retake image", "Cancel"}},
    {"photo", {"Retake image", "Capture", "Last image"}},
    {"main", {"New session", "Skip", "Take image", "Capture", "Close app", "Confirm close"}},
    {"terms", {"I agree", "Select two", "Select two", "Select one"}},
    {"safety", {"I understand", "Skip", "Select two", "Select four"}},
    {"photo", {"Last image", "Back", "Close app", "Confirm close"}},
    {"main", {"Take image", "Cancel", "Change machine", "Conveyor 2"}},
    {"picker", {"New machine", "Cancel", "Conveyor 2", "Take image"}},
    {"safety", {"I understand", "Skip", "Take image", "Capture", "Last image", "Back"}},
    {"main", {"Take image", "Cancel", "Close app", "Confirm close"}},
    {"camera", {"Capture", "Last image", "Back", "Close app", "Confirm close"}},
};

const char* Voices[] = {"en-us", "en-us+f3"};

// Stops the whole program when a tool fails or is not installed, because later steps would
// otherwise read a missing file or one left by the command before. The tools' own output is
// discarded, so the command line printed here is the only trace of what failed.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
}

// A command as the voice says it, at the recogniser's rate, and where its speech ends.
std::vector<std::int16_t> Say(const std::filesystem::path& dir, const std::string& text, const char* voice,
                              std::size_t& speechEnd) {
    const auto raw = dir / "raw.wav";
    const auto wav = dir / "say.wav";
    Run("espeak-ng -v " + std::string(voice) + " -s 140 -w '" + raw.string() + "' '" + text + "'");
    // Brings the voice to the one channel, 16 bits and rate that the sample arithmetic here
    // assumes. -R makes sox's random numbers repeatable, so runs can be compared.
    Run("sox -R '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "'");
    std::vector<std::int16_t> samples = LoadSpeechWav(wav.string());
    speechEnd = 0;
    // Takes the position just after the last sample louder than 300 as the end, so the quiet tail
    // of the file does not count as speech. If sample 11999 is the last loud one, speechEnd is
    // 12000, or 0.75 s; if none is loud enough it stays 0.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 300) speechEnd = i + 1;
    return samples;
}

// The sequence's recording: speech, pauses and the room's noise over all of it.
std::vector<std::int16_t> Record(const std::filesystem::path& dir, const Sequence& sequence, const char* voice,
                                 std::uint32_t& seed, std::vector<double>& ends) {
    std::vector<std::int16_t> speech(Rate, 0);  // a second of the room first
    for (const std::string& command : sequence.commands) {
        std::size_t end = 0;
        const std::vector<std::int16_t> said = Say(dir, command, voice, end);
        // Must come before the insert, while speech.size() is still the place where this command
        // starts. With the opening second and an end at 12000, that is (16000 + 12000) / 16000 =
        // 1.75 s from the start of the recording.
        ends.push_back(static_cast<double>(speech.size() + end) / Rate);
        speech.insert(speech.end(), said.begin(), said.end());
        seed = seed * 1664525u + 1013904223u;
        // The remainder is 0 to 2200 milliseconds. The first seed, 2024, becomes 87935527; shifted
        // right by 8 that is 343498, whose remainder by 2201 is 142, so the first pause lasts
        // 0.942 s.
        const double pause = 0.8 + (seed >> 8) % 2201 / 1000.0;  // 0.8 to 3 s
        speech.resize(speech.size() + static_cast<std::size_t>(pause * Rate), 0);
    }
    // Two more seconds after the last pause. Walk has no closing step, so the last command can
    // only be acted on while audio is still arriving.
    speech.resize(speech.size() + 2 * Rate, 0);
    const auto clean = dir / "clean.wav";
    const auto noise = dir / "noise.wav";
    const auto mixed = dir / "mixed.wav";
    WriteWav(clean, PcmAudio{Rate, std::move(speech)});
    // The clean file is the input here just for its length and format: synth replaces its sound
    // with noise that lasts exactly as long.
    Run("sox -R '" + clean.string() + "' '" + noise.string() + "' synth whitenoise vol 0.002");
    // The explicit volumes matter: without them sox scales each input down by the number of inputs
    // when it mixes, which would halve both speech and noise.
    Run("sox -R -m -v 1 '" + clean.string() + "' -v 1 '" + noise.string() + "' '" + mixed.string() + "'");
    return LoadSpeechWav(mixed.string());
}

// latencies holds seconds, one entry for each command counted in acted. wrong counts phrases acted
// on that match no command still due, so it is not said less acted.
struct Totals {
    int said = 0, acted = 0, wrong = 0;
    std::vector<double> latencies;
};

// Plays one recording to the spotter and acts on each phrase as the app would. The errors carry on
// as they would there: a missed command leaves the screen where it was, and a false one moves it,
// so later commands may be said to a list that does not offer them.
void Walk(CommandSpotter& spotter, const Sequence& sequence, const std::vector<std::int16_t>& audio,
          const std::vector<double>& ends, Totals& totals) {
    const auto knows = [&spotter](std::string_view w) { return spotter.Knows(w); };
    std::string screen = sequence.start;
    spotter.Listen(SpokenCommands(Screens().at(screen).phrases, knows));
    std::size_t expected = 0;
    std::vector<std::string> outcome(sequence.commands.size(), "(missed)");
    std::string lastWords;
    for (std::size_t at = 0; at < audio.size(); at += Chunk) {
        const std::size_t n = std::min(Chunk, audio.size() - at);
        const auto began = std::chrono::steady_clock::now();
        const auto phrase = spotter.Feed(std::span(audio).subspan(at, n));
        // A change in the last utterance's words is taken as the sign of a new one. It is printed
        // as passed when it was decoded but matched no command, which shows what a missed command
        // was heard as.
        if (spotter.Last() && spotter.Last()->words != lastWords) {
            lastWords = spotter.Last()->words;
            if (!phrase) std::cout << "  passed: [" << lastWords << "] " << spotter.Last()->seconds << " s\n";
        }
        if (!phrase) continue;
        const double decoding = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double heardAt = static_cast<double>(at + n) / Rate;
        // The command that was said last before this moment.
        std::size_t said = 0;
        while (said < ends.size() && ends[said] <= heardAt) ++said;
        // The phrase has to be the command whose speech ended last. The check against expected
        // lets each command count once: after the second is acted on, expected is 2, and hearing
        // it again before the third has ended gives said - 1 = 1, which goes to wrong.
        if (said > 0 && sequence.commands[said - 1] == *phrase && said - 1 >= expected) {
            expected = said;
            ++totals.acted;
            // Audio time and computing time are added together. A command ending at 2.50 s and
            // handed over by the chunk that ends at 3.20 s waited 0.70 s; 0.01 s of decoding and a
            // frame of about 0.017 s make it about 0.73 s.
            const double latency = heardAt - ends[said - 1] + decoding + FrameSeconds;
            totals.latencies.push_back(latency);
            std::ostringstream text;
            text << std::fixed << std::setprecision(2) << "acted after " << latency << " s";
            outcome[said - 1] = text.str();
        } else {
            ++totals.wrong;
            std::cout << "  false: " << *phrase << " [" << spotter.Last()->words << "]\n";
        }
        const Screen& now = Screens().at(screen);
        // Runs for right and false phrases alike. now refers into the static table, so assigning
        // to screen does not disturb it or the entry found.
        if (auto to = now.next.find(LabelOf(now, *phrase)); to != now.next.end()) screen = to->second;
        // The app acts a frame later and offers the new screen's phrases.
        spotter.Listen(SpokenCommands(Screens().at(screen).phrases, knows));
    }
    for (std::size_t i = 0; i < sequence.commands.size(); ++i)
        std::cout << "  " << std::setw(14) << sequence.commands[i] << "  " << outcome[i] << "\n";
    totals.said += static_cast<int>(sequence.commands.size());
}

int Main(int argc, char** argv) {
    std::string model = "/usr/share/pocketsphinx/model/en-us";
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--model") model = argv[i + 1];
        if (name == "--keep") keep = argv[i + 1];
    }
    const std::filesystem::path dir = keep.empty() ? std::filesystem::temp_directory_path() / "tarvex-glasses-sequences"
                                                   : std::filesystem::path(keep);
    std::filesystem::create_directories(dir);
    CommandSpotter spotter(model);
    std::uint32_t seed = 2024;
    Totals totals;
    std::cout << std::fixed << std::setprecision(2);
    for (std::size_t s = 0; s < Sequences.size(); ++s) {
        const char* voice = Voices[s % 2];
        std::vector<double> ends;
        const auto audio = Record(dir, Sequences[s], voice, seed, ends);
        // mixed.wav is overwritten by each sequence, so --keep copies it under a number of its
        // own. The files count from 0 and the printout from 1: sequence-0.wav is "sequence 1".
        if (!keep.empty())
            std::filesystem::copy_file(dir / "mixed.wav", dir / ("sequence-" + std::to_string(s) + ".wav"),
                                       std::filesystem::copy_options::overwrite_existing);
        std::cout << "sequence " << s + 1 << " (" << voice << ", from " << Sequences[s].start << ")\n";
        Walk(spotter, Sequences[s], audio, ends, totals);
    }
    // Removes just the default temporary folder; one named with --keep stays with all its files.
    if (keep.empty()) std::filesystem::remove_all(dir);
    // Sorting serves the summary: the middle entry is the median (the upper of the two middle ones
    // for an even count) and the last is the worst.
    std::sort(totals.latencies.begin(), totals.latencies.end());
    std::cout << "commands: " << totals.acted << " of " << totals.said << " acted on ("
              << 100.0 * totals.acted / std::max(totals.said, 1) << "%), " << totals.wrong
              << " acted on that were not said\n";
    if (!totals.latencies.empty())
        std::cout << "end of speech to action: median " << totals.latencies[totals.latencies.size() / 2] << " s, worst "
                  << totals.latencies.back() << " s\n";
    return 0;
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) { return tarvex::Main(argc, argv); }
