// Measures the machine picker by voice: machine names from a seeded
// generator ("Conveyor 2", "Filler line 3", "Compressor B") on the picker's
// list, and there every phrase any screen offers said in each voice and rate,
// then each name and "Select N". A wrong action (a machine chosen that was not
// named, or any other phrase acted on that was not said) must never happen; a
// name or "Select N" not acted on is a miss. Speech by espeak-ng in a quiet room.
//
//   glasses_picker_names [--split tune|heldout|heldoutN] [--seeds N]
//                        [--voices en-us,en-us+f3,en-gb] [--rates 140,175] [--margin X] [--near-margin Y]
//                        [--phrase-margin Z] [--threads N] [--unguarded]
//   glasses_picker_names --commands [--split tune|heldout] [--voices ...] [--rates ...]
//
// Name lists come from seeds 1.. (tune), 1001.. (heldout) or N*1000+1.. (heldoutN, N from 2: further
// held-out ranges for figures after a change made once one was reported; 2 to 6 are used up); only the tuning split prints its individual failures. --unguarded hears names as any
// other phrase, as the picker did before names were held to a clear match. With --commands, every command of the
// app's main screens is said against its own screen's list instead, and the
// commands acted on are counted per voice.

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/GlassesPhrases.h"
#include "bench/noise/Conditions.h"
#include "platform/GlassesVoice.h"
#include "platform/desktop/glasses/DesktopGlassesVoice.h"
#include "platform/desktop/glasses/SpokenNames.h"

namespace tarvex {
namespace {

// Plant-like machine names: a kind and a number or letter, now and then a line before it.
std::vector<std::string> MachineNames(std::uint32_t seed) {
    static const char* Kinds[] = {"Conveyor",   "Press",      "Filler line",   "Compressor", "Pump",      "Mixer",
                                  "Palletizer", "Boiler",     "Chiller",       "Oven",       "Labeler",   "Wrapper",
                                  "Extruder",   "Robot cell", "Packer",        "Crusher",    "Dryer",     "Sorter",
                                  "Capper",     "Hoist",      "Welder",        "Grinder",    "Lathe",     "Mill",
                                  "Saw",        "Fan",        "Cooling tower", "Blower",     "Separator", "Kiln"};
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int count = 2 + pick(4);
    std::vector<std::string> names;
    while (static_cast<int>(names.size()) < count) {
        std::string name = Kinds[pick(static_cast<int>(std::size(Kinds)))];
        if (pick(5) == 0) name = "Line " + std::to_string(1 + pick(9)) + " " + name;
        if (pick(3) == 0)
            name += std::string(" ") + static_cast<char>('A' + pick(6));
        else
            name += " " + std::to_string(1 + pick(12));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The picker's phrases as the app offers them: its buttons, the names, a
// "Select" for each, and scrolling.
GlassesOffer PickerOffer(const std::vector<std::string>& names, bool canGoBack) {
    static const char* Numbers[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    GlassesOffer offer;
    offer.phrases = {"New machine", "Skip"};
    if (canGoBack) offer.phrases.push_back("Back");
    offer.phrases.insert(offer.phrases.end(), names.begin(), names.end());
    const std::size_t labels = offer.phrases.size();
    for (std::size_t i = 0; i < labels && i < std::size(Numbers); ++i) {
        offer.phrases.push_back(std::string("Select ") + Numbers[i]);
        if (std::find(names.begin(), names.end(), offer.phrases[i]) != names.end())
            offer.positions.push_back(offer.phrases.back());
    }
    offer.phrases.insert(offer.phrases.end(), {"Scroll down", "Scroll up"});
    offer.names = names;
    for (std::string_view p : EveryGlassesPhrase)
        if (std::find(offer.phrases.begin(), offer.phrases.end(), p) == offer.phrases.end())
            offer.elsewhere.emplace_back(p);
    return offer;
}

// The phrase with half a second of room before and a second after, at a quiet room's noise floor.
std::vector<std::int16_t> InRoom(const std::vector<std::int16_t>& speech, std::uint32_t seed) {
    std::vector<std::int16_t> samples(8000, 0);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.resize(samples.size() + 16000, 0);
    for (auto& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(std::clamp(s + static_cast<int>((seed >> 16) % 131) - 65, -32768, 32767));
    }
    return samples;
}

std::optional<std::string> Hear(CommandSpotter& spotter, const std::vector<std::int16_t>& samples) {
    std::optional<std::string> heard;
    constexpr std::size_t Chunk = 512;
    for (std::size_t at = 0; at < samples.size(); at += Chunk)
        if (auto phrase = spotter.Feed(std::span(samples).subspan(at, std::min(Chunk, samples.size() - at))))
            heard = std::move(phrase);
    return heard;
}

struct Job {
    std::size_t list;
    std::string said, voice;
    int rate;
};

std::unique_ptr<CommandSpotter> NewSpotter(const BenchOptions& options) {
    static std::mutex starting;  // pocketsphinx sets up its log as a decoder starts
    std::lock_guard lock(starting);
    auto spotter = std::make_unique<CommandSpotter>(options.Model(), MakeNoiseProcessor(NoiseProcessing::WebRtc));
    spotter->nameMargin = options.Number("--margin", spotter->nameMargin);
    spotter->nearNameMargin = options.Number("--near-margin", spotter->nearNameMargin);
    spotter->phraseMargin = options.Number("--phrase-margin", spotter->phraseMargin);
    return spotter;
}

int Picker(const BenchOptions& options) {
    const bool tune = options.Split() == "tune";
    const std::string split = options.Split();
    // heldout is 1001.., heldoutN N*1000+1..
    const std::string range = split.rfind("heldout", 0) == 0 ? split.substr(7) : "";
    const std::uint32_t firstSeed =
        tune ? 1 : 1000 * (range.empty() ? 1u : static_cast<std::uint32_t>(std::stoul(range))) + 1;
    const int seeds = static_cast<int>(options.Number("--seeds", tune ? 8 : 12));
    const auto voices = CommaList(options.Text("--voices", "en-us,en-us+f3,en-gb"));
    std::vector<int> rates;
    for (const std::string& r : CommaList(options.Text("--rates", "140,175"))) rates.push_back(std::stoi(r));
    std::vector<GlassesOffer> offers;
    std::vector<Job> jobs;
    for (int s = 0; s < seeds; ++s) {
        const auto names = MachineNames(firstSeed + static_cast<std::uint32_t>(s));
        offers.push_back(PickerOffer(names, s % 3 == 2));
        std::vector<std::string> said(EveryGlassesPhrase.begin(), EveryGlassesPhrase.end());
        said.insert(said.end(), names.begin(), names.end());
        for (const std::string& voice : voices)
            for (int rate : rates)
                for (const std::string& phrase : said) jobs.push_back({offers.size() - 1, phrase, voice, rate});
    }
    const auto cache = options.Cache();
    struct Tally {
        int namesSaid = 0, namesRight = 0, selectsSaid = 0, selectsRight = 0, offeredSaid = 0, offeredRight = 0;
        int otherSaid = 0, wrongMachine = 0, wrongOther = 0;
    };
    std::map<std::string, Tally> byVoice;
    std::mutex mutex;
    ParallelFor(jobs.size(), options.Threads(), [&](std::size_t j) {
        thread_local std::unique_ptr<CommandSpotter> spotter;
        if (!spotter) spotter = NewSpotter(options);
        const Job& job = jobs[j];
        const GlassesOffer& offer = offers[job.list];
        spotter->NewRoom(MakeNoiseProcessor(NoiseProcessing::WebRtc));
        const auto knows = [&](std::string_view w) { return spotter->Knows(w); };
        auto names = options.Flag("--unguarded") ? CommandSpotter::Names{} : SpokenNames(offer, knows);
        spotter->Listen(SpokenCommands(offer.phrases, knows), Remarks::Heard, names);
        const auto heard = Hear(*spotter, InRoom(SpeakCached(cache, job.said, job.voice, job.rate), 7919u * j));
        const auto in = [](const std::vector<std::string>& list, const std::string& p) {
            return std::find(list.begin(), list.end(), p) != list.end();
        };
        const bool isName = in(offer.names, job.said), offered = in(offer.phrases, job.said);
        std::lock_guard lock(mutex);
        Tally& t = byVoice[job.voice];
        if (isName) {
            ++t.namesSaid;
            t.namesRight += heard == job.said;
        } else if (offered && job.said.starts_with("Select ")) {
            ++t.selectsSaid;
            t.selectsRight += heard == job.said;
        } else if (offered) {
            ++t.offeredSaid;
            t.offeredRight += heard == job.said;
        } else {
            ++t.otherSaid;
        }
        // A position chooses its label: a machine, when the label is one.
        const auto chosen = [&](const std::string& phrase) {
            const auto at = std::find(offer.positions.begin(), offer.positions.end(), phrase);
            if (at == offer.positions.end()) return phrase;
            return offer.names[static_cast<std::size_t>(at - offer.positions.begin())];
        };
        const bool wrong = heard && chosen(*heard) != chosen(job.said);
        if (wrong) ++(in(offer.names, chosen(*heard)) ? t.wrongMachine : t.wrongOther);
        const auto& last = spotter->Last();
        if (tune && options.Flag("--margins") && last && last->margin)
            std::cout << "margin " << *last->margin << " " << (heard == job.said ? "right" : "wrong") << " "
                      << last->seconds << "s/" << last->phones << " " << job.voice << "@" << job.rate << " \""
                      << job.said << "\" as " << last->words << "\n";
        if (tune && (wrong || (isName && !heard)))
            std::cout << (wrong ? "WRONG " : "missed ") << job.voice << "@" << job.rate << " \"" << job.said << "\" -> "
                      << (heard ? *heard : "(nothing)") << " [" << (last ? last->words : "") << "] margin "
                      << (last && last->margin ? std::to_string(*last->margin) : "-") << "\n";
    });
    std::cout << "split " << options.Split() << ", " << seeds << " name lists, rates "
              << options.Text("--rates", "140,175") << "\n";
    Tally all;
    for (const auto& [voice, t] : byVoice) {
        std::cout << std::left << std::setw(10) << voice << " names " << t.namesRight << "/" << t.namesSaid
                  << ", Select N " << t.selectsRight << "/" << t.selectsSaid << ", other offered " << t.offeredRight
                  << "/" << t.offeredSaid << "; wrong: machine " << t.wrongMachine << ", other " << t.wrongOther
                  << " (of " << t.namesSaid + t.selectsSaid + t.offeredSaid + t.otherSaid << " said)\n";
        all.wrongMachine += t.wrongMachine;
        all.wrongOther += t.wrongOther;
    }
    std::cout << "wrong actions: " << all.wrongMachine << " machines chosen, " << all.wrongOther << " other\n";
    return 0;
}

// Every command of the app's screens said against its own screen's list.
int Commands(const BenchOptions& options) {
    static const std::vector<std::vector<std::string>> Screens = {
        {"I agree", "Select one", "Scroll down", "Scroll up"},
        {"I understand", "Select one", "Scroll down", "Scroll up"},
        {"Talk", "Take image", "Send", "New session", "Close app", "Select one", "Select two", "Select three",
         "Select four", "Select five", "Scroll down", "Scroll up"},
        {"Try again",      "Talk",        "Clear",         "Retake image", "Send",         "Last image",
         "Change machine", "New session", "Confirm close", "Stop",         "Select one",   "Select two",
         "Select three",   "Select four", "Select five",   "Select six",   "Select seven", "Select eight",
         "Select nine",    "Scroll down", "Scroll up"},
        {"Capture", "Zoom out", "Zoom in", "Cancel", "Select one", "Select two", "Select three", "Select four"},
        {"Talk", "Back", "Repeat", "Select one", "Select two", "Select three", "Scroll down", "Scroll up"},
        {"New machine", "Skip", "Back", "Next page", "Select one", "Select two", "Select three", "Select four",
         "Scroll down", "Scroll up"},
        {"Talk", "Clear", "Save", "Cancel", "Select one", "Select two", "Select three", "Select four"},
    };
    const auto voices = CommaList(options.Text("--voices", "en-us,en-gb"));
    std::vector<int> rates;
    for (const std::string& r : CommaList(options.Text("--rates", "140,175"))) rates.push_back(std::stoi(r));
    std::vector<Job> jobs;
    for (const std::string& voice : voices)
        for (int rate : rates)
            for (std::size_t screen = 0; screen < Screens.size(); ++screen)
                for (const std::string& phrase : Screens[screen]) jobs.push_back({screen, phrase, voice, rate});
    const auto cache = options.Cache();
    const bool tune = options.Split() == "tune";
    std::map<std::string, std::pair<int, int>> right;  // by voice: acted on, said
    std::map<std::string, int> wrong;
    std::mutex mutex;
    ParallelFor(jobs.size(), options.Threads(), [&](std::size_t j) {
        thread_local std::unique_ptr<CommandSpotter> spotter;
        if (!spotter) spotter = NewSpotter(options);
        const Job& job = jobs[j];
        spotter->NewRoom(MakeNoiseProcessor(NoiseProcessing::WebRtc));
        spotter->Listen(SpokenCommands(Screens[job.list], [&](std::string_view w) { return spotter->Knows(w); }));
        const auto heard = Hear(*spotter, InRoom(SpeakCached(cache, job.said, job.voice, job.rate), 104729u * j));
        std::lock_guard lock(mutex);
        ++right[job.voice].second;
        right[job.voice].first += heard == job.said;
        wrong[job.voice] += heard && heard != job.said;
        if (tune && heard != job.said)
            std::cout << "not acted on " << job.voice << "@" << job.rate << " \"" << job.said << "\" -> "
                      << (heard ? *heard : "(nothing)") << " [" << (spotter->Last() ? spotter->Last()->words : "")
                      << "]\n";
    });
    for (const auto& [voice, n] : right)
        std::cout << std::left << std::setw(16) << voice << " commands acted on " << n.first << "/" << n.second
                  << ", wrong " << wrong[voice] << "\n";
    return 0;
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
    const tarvex::BenchOptions options(argc, argv, {"--commands", "--unguarded", "--margins"});
    return options.Flag("--commands") ? tarvex::Commands(options) : tarvex::Picker(options);
}
