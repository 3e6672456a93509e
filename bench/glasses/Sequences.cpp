// Measures the voice-command service's recogniser on commands said one after
// the other, the way a technician walks the app's screens: each recording
// holds 3 to 6 commands with pauses of 0.8 to 3 s, made by espeak-ng in the
// split's voices at two rates, and is heard in each plant noise at each
// level (bench/noise). The screens' phrase lists change the moment a command
// is acted on, one frame after the recogniser handed it over, as the app
// does. Prints, per noise and level, the share of commands acted on and the
// commands acted on that were not said, and the time from the end of a
// command's speech to its action (the audio waited for plus the decoding
// time), and the front end's share of one core.
//
//   glasses_sequences [--split tune|heldout] [--front-end webrtc|speex|none]
//                     [--noises white,pink,...] [--levels 30,10,...] [--threads N]
//                     [--model DIR] [--cache DIR] [--show]
//
// Tune on the "tune" split; "heldout" has other voices and noise seeds and
// is for the figures reported, totals only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/noise/Conditions.h"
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

// The sequence's recording without noise: a second of the room first, and
// where each command's speech ends.
std::vector<std::int16_t> Record(const std::filesystem::path& cache, const Sequence& sequence, const std::string& voice,
                                 int rate, std::uint32_t seed, std::vector<double>& ends) {
    std::vector<std::int16_t> speech(Rate, 0);
    for (const std::string& command : sequence.commands) {
        const std::vector<std::int16_t> said = SpeakCached(cache, command, voice, rate);
        ends.push_back(static_cast<double>(speech.size() + SpeechEnd(said)) / Rate);
        speech.insert(speech.end(), said.begin(), said.end());
        seed = seed * 1664525u + 1013904223u;
        const double pause = 0.8 + (seed >> 8) % 2201 / 1000.0;  // 0.8 to 3 s
        speech.resize(speech.size() + static_cast<std::size_t>(pause * Rate), 0);
    }
    speech.resize(speech.size() + 2 * Rate, 0);
    return speech;
}

struct Totals {
    int said = 0, acted = 0, wrong = 0;
    std::vector<double> latencies;
    double frontEndSeconds = 0, audioSeconds = 0;

    void Add(const Totals& o) {
        said += o.said;
        acted += o.acted;
        wrong += o.wrong;
        latencies.insert(latencies.end(), o.latencies.begin(), o.latencies.end());
        frontEndSeconds += o.frontEndSeconds;
        audioSeconds += o.audioSeconds;
    }
};

void Walk(CommandSpotter& spotter, const Sequence& sequence, const std::vector<std::int16_t>& audio,
          const std::vector<double>& ends, Totals& totals, std::ostream& out) {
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
        if (spotter.Last() && spotter.Last()->words != lastWords) {
            lastWords = spotter.Last()->words;
            if (!phrase) out << "  passed: [" << lastWords << "] " << spotter.Last()->seconds << " s\n";
        }
        if (!phrase) continue;
        const double decoding = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double heardAt = static_cast<double>(at + n) / Rate;
        // The command that was said last before this moment.
        std::size_t said = 0;
        while (said < ends.size() && ends[said] <= heardAt) ++said;
        if (said > 0 && sequence.commands[said - 1] == *phrase && said - 1 >= expected) {
            expected = said;
            ++totals.acted;
            const double latency = heardAt - ends[said - 1] + decoding + FrameSeconds;
            totals.latencies.push_back(latency);
            std::ostringstream text;
            text << std::fixed << std::setprecision(2) << "acted after " << latency << " s, voice "
                 << spotter.Last()->seconds << " s, " << spotter.Last()->phones << " phones";
            outcome[said - 1] = text.str();
        } else {
            ++totals.wrong;
            out << "  false: " << *phrase << " [" << spotter.Last()->words << "] voice " << spotter.Last()->seconds
                << " s, " << spotter.Last()->phones << " phones\n";
        }
        const Screen& now = Screens().at(screen);
        if (auto to = now.next.find(LabelOf(now, *phrase)); to != now.next.end()) screen = to->second;
        // The app acts a frame later and offers the new screen's phrases.
        spotter.Listen(SpokenCommands(Screens().at(screen).phrases, knows));
    }
    for (std::size_t i = 0; i < sequence.commands.size(); ++i)
        out << "  " << std::setw(14) << sequence.commands[i] << "  " << outcome[i] << "\n";
    totals.said += static_cast<int>(sequence.commands.size());
}

std::string Percent(int part, int whole) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << 100.0 * part / std::max(whole, 1);
    return text.str();
}

int Main(int argc, char** argv) {
    const BenchOptions options(argc, argv, {"--show"});
    const std::string model = options.Model(), split = options.Split();
    const std::string frontEnd = options.Text("--front-end", "webrtc");
    const std::filesystem::path cache = options.Cache();
    const unsigned threads = options.Threads();
    const bool show = options.Flag("--show");
    const auto processing = NoiseProcessingNamed(frontEnd);
    if (!processing) {
        std::cerr << "unknown front end " << frontEnd << "\n";
        return 2;
    }
    const BenchSplit half = SplitNamed(split);
    const std::vector<NoiseCondition> conditions =
        ConditionsFor(options.Text("--noises", ""), options.Text("--levels", "quiet,30,20,15,10,5,soft6,soft12"));
    const std::vector<std::int16_t> talk = RadioTalk(cache, half.radioVoice);
    // Each sequence is spoken once, in the voice and at the rate its number gives.
    std::vector<std::vector<std::int16_t>> clean(Sequences.size());
    std::vector<std::vector<double>> ends(Sequences.size());
    for (std::size_t s = 0; s < Sequences.size(); ++s)
        clean[s] = Record(cache, Sequences[s], half.voices[s % half.voices.size()],
                          half.rates[(s / half.voices.size()) % half.rates.size()], half.seedBase + 7 * s, ends[s]);
    std::vector<Totals> results(conditions.size());
    std::mutex mutex;
    ParallelFor(conditions.size() * Sequences.size(), threads, [&](std::size_t job) {
        thread_local std::unique_ptr<CommandSpotter> spotter;
        if (!spotter) {
            // pocketsphinx sets up its log for the process as it starts a decoder.
            static std::mutex starting;
            std::lock_guard lock(starting);
            spotter = std::make_unique<CommandSpotter>(model, MakeNoiseProcessor(*processing));
        }
        const std::size_t c = job / Sequences.size(), s = job % Sequences.size();
        const std::uint32_t seed = half.seedBase + static_cast<std::uint32_t>(job);
        const auto audio = Noisy(clean[s], conditions[c], seed, talk);
        // The front end's own cost, measured on the same audio alone.
        VoiceFrontEnd alone(MakeNoiseProcessor(*processing));
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += Chunk)
            alone.Clean(std::span(audio).subspan(at, std::min(Chunk, audio.size() - at)));
        Totals totals;
        totals.frontEndSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        totals.audioSeconds = static_cast<double>(audio.size()) / Rate;
        spotter->NewRoom(MakeNoiseProcessor(*processing));
        std::ostringstream out;
        out << std::fixed << std::setprecision(2);
        Walk(*spotter, Sequences[s], audio, ends[s], totals, out);
        std::lock_guard lock(mutex);
        results[c].Add(totals);
        if (show) std::cout << conditions[c].Name() << " sequence " << s + 1 << "\n" << out.str();
    });
    Totals all;
    std::map<std::string, Totals> byLevel;
    std::cout << "split " << split << ", front end " << frontEnd << "\n";
    std::cout << std::left << std::setw(20) << "noise@level"
              << " acted%  wrong  median-s  worst-s\n";
    for (std::size_t c = 0; c < conditions.size(); ++c) {
        Totals& t = results[c];
        std::sort(t.latencies.begin(), t.latencies.end());
        std::cout << std::left << std::setw(20) << conditions[c].Name() << " " << std::setw(6)
                  << Percent(t.acted, t.said) << "  " << std::setw(5) << t.wrong << "  " << std::setw(8)
                  << (t.latencies.empty() ? 0 : t.latencies[t.latencies.size() / 2]) << "  "
                  << (t.latencies.empty() ? 0 : t.latencies.back()) << "\n";
        all.Add(t);
        byLevel[conditions[c].level].Add(t);
    }
    for (const auto& [level, t] : byLevel)
        std::cout << "level " << std::setw(7) << level << " acted " << t.acted << " of " << t.said << " ("
                  << Percent(t.acted, t.said) << "%), " << t.wrong << " not said\n";
    std::cout << "commands: " << all.acted << " of " << all.said << " acted on (" << Percent(all.acted, all.said)
              << "%), " << all.wrong << " acted on that were not said\n";
    std::cout << "front end: " << std::setprecision(2) << 100 * all.frontEndSeconds / std::max(all.audioSeconds, 1e-9)
              << "% of one core at 16 kHz\n";
    return 0;
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) { return tarvex::Main(argc, argv); }
