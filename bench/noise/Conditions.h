#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/noise/PlantNoise.h"

namespace tarvex {

// One way a recording is heard: a plant noise at a signal-to-noise ratio,
// or the speech made softer in a quiet room of that noise.
struct NoiseCondition {
    NoiseKind kind = NoiseKind::White;
    std::string level;  // "30", "20", "15", "10", "5" (dB), "soft6", "soft12", "quiet"
    double snrDb = 30;
    double speechGainDb = 0;

    std::string Name() const { return std::string(NoiseName(kind)) + "@" + level; }
};

// Every level the benches measure. Soft speech is the same voice 6 or 12 dB
// quieter against the noise that stands 30 dB under the normal voice.
inline std::vector<NoiseCondition> LevelsOf(NoiseKind kind, const std::vector<std::string>& levels) {
    std::vector<NoiseCondition> out;
    for (const std::string& level : levels) {
        NoiseCondition c{kind, level, 30, 0};
        if (level == "soft6")
            c.speechGainDb = -6;
        else if (level == "soft12")
            c.speechGainDb = -12;
        else if (level == "quiet")
            c.snrDb = 45;
        else
            c.snrDb = std::stod(level);
        out.push_back(c);
    }
    return out;
}

// "a,b,c" as its items.
inline std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

// Every level of each noise named (all of them when none is).
inline std::vector<NoiseCondition> ConditionsFor(const std::string& noises, const std::string& levels) {
    std::vector<NoiseCondition> out;
    const std::vector<std::string> named = CommaList(noises);
    for (NoiseKind kind : AllNoiseKinds)
        if (named.empty() || std::find(named.begin(), named.end(), std::string(NoiseName(kind))) != named.end())
            for (const NoiseCondition& c : LevelsOf(kind, CommaList(levels))) out.push_back(c);
    return out;
}

// The voices, rates and noise seeds of one half: the benches are tuned on
// "tune" and report on "heldout", whose voices and seeds tuning never hears.
struct BenchSplit {
    std::vector<std::string> voices;
    std::vector<int> rates;
    std::uint32_t seedBase = 0;
    std::string radioVoice;  // the voice on the radio in the background
};

inline BenchSplit SplitNamed(const std::string& name) {
    if (name == "heldout") return {{"en-us+m3", "en-us+f4"}, {140, 170}, 100000, "en+f2"};
    return {{"en-us", "en-us+f3"}, {140, 170}, 0, "en+m2"};
}

// Talk for the radio: sentences no screen has for a command, read on and on.
inline std::vector<std::int16_t> RadioTalk(const std::filesystem::path& cache, const std::string& voice) {
    static const char* Lines[] = {
        "and now the weather for the region, cloudy with a chance of rain later in the afternoon",
        "traffic is heavy on the ring road after an accident near the bridge",
        "that was the latest from the charts, stay tuned for more music after the news",
        "the council will meet on thursday to discuss the new budget for the schools",
        "scores from last night, the home team won by two goals in extra time",
        "call us now with your requests, the lines are open until midnight",
    };
    std::vector<std::int16_t> talk;
    for (const char* line : Lines) {
        const auto said = SpeakCached(cache, line, voice, 165);
        talk.insert(talk.end(), said.begin(), said.end());
        talk.resize(talk.size() + 16000 / 4, 0);
    }
    return talk;
}

inline std::vector<std::int16_t> Noisy(std::span<const std::int16_t> speech, const NoiseCondition& c,
                                       std::uint32_t seed, std::span<const std::int16_t> talk) {
    const auto noise = MakeNoise(c.kind, speech.size(), seed, talk);
    return MixNoise(speech, noise, c.snrDb, c.speechGainDb, c.speechGainDb == 0);
}

// A noise bench's command line: "--name value" pairs, and the lone flags it names.
class BenchOptions {
public:
    BenchOptions(int argc, char** argv, std::vector<std::string> flags, int first = 1) {
        for (int i = first; i < argc; ++i) {
            const std::string name = argv[i];
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                values[name] = "yes";
            } else if (i + 1 < argc) {
                values[name] = argv[++i];
            }
        }
    }
    std::string Text(const std::string& name, const std::string& fallback) const {
        const auto at = values.find(name);
        return at == values.end() ? fallback : at->second;
    }
    double Number(const std::string& name, double fallback) const {
        const auto at = values.find(name);
        return at == values.end() ? fallback : std::stod(at->second);
    }
    bool Flag(const std::string& name) const { return values.contains(name); }

    // The options every noise bench takes.
    std::string Model() const { return Text("--model", "/usr/share/pocketsphinx/model/en-us"); }
    std::filesystem::path Cache() const {
        return Text("--cache", (std::filesystem::temp_directory_path() / "tarvex-bench-speech").string());
    }
    std::string Split() const { return Text("--split", "tune"); }
    unsigned Threads() const { return static_cast<unsigned>(Number("--threads", 4)); }

private:
    std::map<std::string, std::string> values;
};

// Runs work(i) for i in [0, count) on `threads` threads.
inline void ParallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& t : pool) t.join();
}

}  // namespace tarvex
