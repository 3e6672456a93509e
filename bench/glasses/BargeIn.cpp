// Measures "Stop" said while the app reads an answer aloud: the answer comes
// back from the speakers into the microphone through a room (a delay, a
// level and decaying reflections, all from the seed), the technician says
// "Stop" part way through it, in one of the plant noises at a signal-to-noise
// ratio, and the recogniser listens for "Stop" alone, as while an answer
// sounds, with the grammar's remarks as the service listens (--stop-alone:
// without them, which hears "Stop" far more often and the app's own voice
// and the room's knocks as "Stop" too). With the echo canceller, what was played is handed to the front
// end as its reference; without, the front end has only the microphone.
// Prints how often "Stop" was acted on within 0.8 s of the end of its
// speech, how often the app's own voice was taken for it, and the worst delay.
//
//   glasses_barge_in [--split tune|heldout] [--snr 15] [--echo-db 0] [--reference on|off]
//                    [--front-end webrtc|speex|none] [--trials N] [--threads N] [--stop-alone] [--show]

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/noise/Conditions.h"
#include "platform/desktop/glasses/CommandSpotter.h"

namespace tarvex {
namespace {

constexpr int Rate = 16000;
constexpr std::size_t Chunk = 512;
constexpr double InTime = 0.8;

// Answers as the app reads them.
const char* Answers[] = {
    "Check the supply voltage at terminals one and two. It should read twenty four volts. If it is lower, test the "
    "power supply output before you replace the drive.",
    "Fault code F zero zero four means an overcurrent on the motor output. Let the drive cool, check the motor cable "
    "for damage, then reset the fault and start again at low speed.",
    "The conveyor stops when the belt tension sensor trips. Look at the take up pulley and adjust the tension until "
    "the sensor light turns green.",
    "First, lock out the machine. Then open the cabinet and look for a blown fuse on the control transformer. Replace "
    "it with the same rating.",
};

std::vector<float> RoomEcho(std::span<const std::int16_t> played, std::uint32_t seed, double& delayMs) {
    std::vector<float> response(Rate / 4, 0.0f);
    std::uint32_t s = seed * 2654435761u + 1;
    auto uniform = [&s] {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0;
    };
    delayMs = 20 + 40 * uniform();
    const std::size_t direct = static_cast<std::size_t>(delayMs * Rate / 1000);
    response[direct] = 1.0f;
    const double decay = 0.03 + 0.05 * uniform();  // seconds
    for (std::size_t i = direct + 16; i < response.size(); ++i)
        response[i] =
            static_cast<float>((uniform() - 0.5) * 0.6 * std::exp(-static_cast<double>(i - direct) / (decay * Rate)));
    std::vector<float> echo(played.size(), 0.0f);
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (played[i] == 0) continue;
        for (std::size_t k = 0; k < response.size() && i + k < echo.size(); ++k)
            if (response[k] != 0.0f) echo[i + k] += response[k] * played[i];
    }
    return echo;
}

struct Outcome {
    int trials = 0, inTime = 0, late = 0, falseStops = 0;
    double worst = 0;
};

int Main(int argc, char** argv) {
    const BenchOptions options(argc, argv, {"--show", "--stop-alone"});
    const std::string model = options.Model(), split = options.Split();
    const std::string frontEnd = options.Text("--front-end", "webrtc");
    const std::string reference = options.Text("--reference", "on");
    const std::filesystem::path cache = options.Cache();
    const double snr = options.Number("--snr", 15), echoDb = options.Number("--echo-db", 0);
    const int trials = static_cast<int>(options.Number("--trials", 72));
    const unsigned threads = options.Threads();
    const bool show = options.Flag("--show"), alone = options.Flag("--stop-alone");
    const auto processing = NoiseProcessingNamed(frontEnd);
    if (!processing) return 2;
    const BenchSplit half = SplitNamed(split);
    const std::vector<std::int16_t> talk = RadioTalk(cache, half.radioVoice);
    std::vector<std::vector<std::int16_t>> answers;
    for (const char* a : Answers) answers.push_back(SpeakCached(cache, a, "en", 175));
    std::mutex mutex;
    Outcome outcome;
    ParallelFor(static_cast<std::size_t>(trials), threads, [&](std::size_t t) {
        thread_local std::unique_ptr<CommandSpotter> spotter;
        {
            static std::mutex starting;  // pocketsphinx sets up its log as a decoder starts
            std::lock_guard lock(starting);
            if (!spotter) spotter = std::make_unique<CommandSpotter>(model, MakeNoiseProcessor(*processing));
        }
        const std::uint32_t seed = half.seedBase + 50000 + static_cast<std::uint32_t>(t);
        const std::string voice = half.voices[t % half.voices.size()];
        const int rate = half.rates[(t / half.voices.size()) % half.rates.size()];
        const NoiseKind kind = AllNoiseKinds[t % std::size(AllNoiseKinds)];
        const std::vector<std::int16_t>& answer = answers[(t / 3) % answers.size()];
        // A second of the room, then the answer; "Stop" 1.5 to 4 s into it.
        std::vector<std::int16_t> played(Rate, 0);
        played.insert(played.end(), answer.begin(), answer.end());
        played.resize(played.size() + 2 * Rate, 0);
        const std::vector<std::int16_t> stop = SpeakCached(cache, "stop", voice, rate);
        const std::size_t at = Rate + static_cast<std::size_t>((1.5 + 2.5 * ((seed * 7919u) % 1000) / 1000.0) * Rate);
        std::vector<std::int16_t> said(played.size(), 0);
        std::copy(stop.begin(), stop.end(), said.begin() + static_cast<std::ptrdiff_t>(at));
        const double stopEnd = static_cast<double>(at + SpeechEnd(stop)) / Rate;
        // The technician's voice in the noise, then the room's echo of the answer.
        std::vector<std::int16_t> mic =
            Noisy(said, LevelsOf(kind, {std::to_string(static_cast<int>(snr))})[0], seed, talk);
        double delayMs = 0;
        const std::vector<float> echo = RoomEcho(played, seed, delayMs);
        double echoPower = 0;
        for (float e : echo) echoPower += static_cast<double>(e) * e;
        const double echoRms =
            std::sqrt(echoPower / echo.size() * played.size() / std::max<std::size_t>(answer.size(), 1));
        const double gain = SpeechRms(stop) * std::pow(10.0, echoDb / 20) / std::max(echoRms, 1.0);
        for (std::size_t i = 0; i < mic.size(); ++i)
            mic[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(mic[i] + gain * echo[i]), -32768, 32767));
        spotter->NewRoom(MakeNoiseProcessor(*processing));
        spotter->Listen(SpokenCommands({"Stop"}, [&](std::string_view w) { return spotter->Knows(w); }),
                        alone ? Remarks::Left : Remarks::Heard);
        std::optional<double> heardAt;
        bool falseStop = false;
        std::string passed;
        for (std::size_t i = 0; i < mic.size(); i += Chunk) {
            const std::size_t n = std::min(Chunk, mic.size() - i);
            if (reference == "on") spotter->Played(std::span(played).subspan(i, n));
            const auto phrase = spotter->Feed(std::span(mic).subspan(i, n));
            if (!phrase && spotter->Last() && passed.empty()) passed = spotter->Last()->words;
            if (phrase) {
                const double when = static_cast<double>(i + n) / Rate;
                if (when < stopEnd - 0.05)
                    falseStop = true;
                else if (!heardAt)
                    heardAt = when - stopEnd;
            }
        }
        std::lock_guard lock(mutex);
        ++outcome.trials;
        outcome.falseStops += falseStop;
        if (heardAt && *heardAt <= InTime) ++outcome.inTime;
        if (heardAt && *heardAt > InTime) ++outcome.late;
        if (heardAt) outcome.worst = std::max(outcome.worst, *heardAt);
        if (show)
            std::cout << NoiseName(kind) << " " << voice << " " << rate << " echo delay " << std::fixed
                      << std::setprecision(0) << delayMs
                      << " ms: " << (heardAt ? "stop after " + std::to_string(*heardAt) + " s" : std::string("missed"))
                      << (falseStop ? ", false stop" : "")
                      << (passed.empty() ? "" : ", first heard as [" + passed + "]") << "\n";
    });
    std::cout << std::fixed << std::setprecision(1) << "split " << split << ", front end " << frontEnd << ", reference "
              << reference << ", " << snr << " dB SNR, echo " << echoDb << " dB against the voice\n"
              << "stop acted on within " << InTime << " s: " << outcome.inTime << " of " << outcome.trials << " ("
              << 100.0 * outcome.inTime / std::max(outcome.trials, 1) << "%), late " << outcome.late << ", false stops "
              << outcome.falseStops << ", worst " << std::setprecision(2) << outcome.worst << " s\n";
    return 0;
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) { return tarvex::Main(argc, argv); }
