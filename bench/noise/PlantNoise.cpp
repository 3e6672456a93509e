/*
 * Turns a seed into a repeatable plant noise and lays it under 16-bit speech at a wanted
 * signal-to-noise ratio; the speech comes from espeak-ng and sox through a cache on disk.
 * MakeNoise seeds one Random, passes it by reference to the chosen generator and scales the result
 * to an RMS of 1, which MixNoise relies on when it multiplies by the noise level it wants. Because
 * a generator draws everything from that one stream, adding, dropping or reordering a draw changes
 * the noise that follows for every seed.
 */
#include "bench/noise/PlantNoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <stdexcept>

#include "platform/desktop/speech/WavFile.h"

namespace tarvex {
namespace {

// A double, so that i / Rate in the generators gives seconds and not a whole number.
constexpr double Rate = 16000;
constexpr double TwoPi = 2 * std::numbers::pi;

// A small generator of our own: the standard distributions may differ from
// one library to the next, and a seed must mean the same room everywhere.
class Random {
public:
    // An xorshift state of zero would stay zero for good; the added constant keeps seed 0 away
    // from it.
    explicit Random(std::uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) { Next(); }
    std::uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The product is only the output: the state carries on unmultiplied.
        return state * 0x2545F4914F6CDD1Dull;
    }
    // The top 53 bits over 2^53: each value fits a double exactly, and the largest is just under
    // 1.
    double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }  // [0, 1)
    double Between(double low, double high) { return low + (high - low) * Uniform(); }
    // Box-Muller, keeping the cosine half only, so each call takes two draws. The floor under u
    // keeps log away from zero and limits the result to about 7.4 either way.
    double Gaussian() {
        const double u = std::max(Uniform(), 1e-12);
        return std::sqrt(-2 * std::log(u)) * std::cos(TwoPi * Uniform());
    }

private:
    std::uint64_t state;
};

// Scales to an RMS of 1 in place. Silent or empty noise is left as it is, since there is nothing
// to divide by.
void Normalise(std::vector<float>& noise) {
    double power = 0;
    for (float s : noise) power += static_cast<double>(s) * s;
    const double rms = std::sqrt(power / std::max<std::size_t>(noise.size(), 1));
    if (rms <= 0) return;
    for (float& s : noise) s = static_cast<float>(s / rms);
}

std::vector<float> White(std::size_t n, Random& random) {
    std::vector<float> out(n);
    for (float& s : out) s = static_cast<float>(random.Gaussian());
    return out;
}

// Paul Kellet's filter: within 0.05 dB of -3 dB per octave over the band.
std::vector<float> Pink(std::size_t n, Random& random) {
    std::vector<float> out(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& s : out) {
        const double w = random.Gaussian();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        s = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        // Set after the sum, so the next sample gets this one's white noise one step late.
        b6 = w * 0.115926;
    }
    return out;
}

// Integrated white noise, leaking slowly so it does not wander off: -6 dB per octave.
std::vector<float> Brown(std::size_t n, Random& random) {
    std::vector<float> out(n);
    double level = 0;
    for (float& s : out) {
        // With 0.998 kept each step the level forgets in about 500 samples (31 ms), and its RMS
        // settles near 0.05 / sqrt(1 - 0.998^2) = 0.79.
        level = 0.998 * level + random.Gaussian() * 0.05;
        s = static_cast<float>(level);
    }
    return out;
}

// One pole low-pass, in place.
void LowPass(std::vector<float>& x, double cutoffHz) {
    // The weights 1 - a and a add up to 1, so a steady level passes unchanged. At 2500 Hz a is
    // about 0.37.
    const double a = std::exp(-TwoPi * cutoffHz / Rate);
    double y = 0;
    for (float& s : x) s = static_cast<float>(y = (1 - a) * s + a * y);
}

// A second-order band-pass (RBJ), in place.
void BandPass(std::vector<float>& x, double centreHz, double q) {
    const double w = TwoPi * centreHz / Rate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    // Scaled for a gain of 1 at the centre. The input's one-step-back weight is zero in this form,
    // so x1 is only kept to become x2.
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& s : x) {
        const double y = b0 * s + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values move first, and s is overwritten last because x1 needs the input.
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        s = static_cast<float>(y);
    }
}

// A motor's hum: the mains frequency's harmonics, strongest at twice it
// (magnetostriction), each wavering a little, over a low rumble.
std::vector<float> Hum(std::size_t n, Random& random, double mains) {
    std::vector<float> out = Brown(n, random);
    // Brown is not normalised here: its 0.79 becomes about 0.12, well under the main harmonics.
    for (float& s : out) s *= 0.15f;
    struct Tone {
        double hz, amplitude, phase, wobbleHz;
    };
    std::vector<Tone> tones;
    for (int k = 1; k <= 10; ++k) {
        // Before the random factor the second harmonic has 1.0, the first 0.6, the third 0.2 and
        // the tenth 0.06.
        const double amplitude = (k == 2 ? 1.0 : 0.6 / k) * random.Between(0.6, 1.4);
        // Braces evaluate left to right, so the phase is drawn before the wobble on every
        // compiler; function arguments would not promise that.
        tones.push_back({mains * k, amplitude, random.Between(0, TwoPi), random.Between(0.1, 0.7)});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / Rate;
        double v = 0;
        for (const Tone& tone : tones)
            v += tone.amplitude * (1 + 0.1 * std::sin(TwoPi * tone.wobbleHz * t)) *
                 std::sin(TwoPi * tone.hz * t + tone.phase);
        out[i] += static_cast<float>(v);
    }
    return out;
}

// A fan: air's broadband rush, and the blade-pass tone (blades times turns
// a second) with its harmonics, beating slowly.
std::vector<float> Fan(std::size_t n, Random& random) {
    std::vector<float> out = Pink(n, random);
    LowPass(out, 2500);
    // The low-pass took power away; back at an RMS of 1, the rush keeps a fixed proportion to the
    // tones added below.
    Normalise(out);
    const double blade = random.Between(90, 260);
    const double beat = random.Between(0.3, 1.5);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / Rate;
        const double swell = 1 + 0.3 * std::sin(TwoPi * beat * t);
        out[i] +=
            static_cast<float>(swell * (0.8 * std::sin(TwoPi * blade * t) + 0.4 * std::sin(TwoPi * 2 * blade * t + 1) +
                                        0.2 * std::sin(TwoPi * 3 * blade * t + 2)));
    }
    return out;
}

// A reciprocating compressor: a thump each stroke at a few strokes a
// second, the motor's hum under it, and now and then the hiss of a valve.
std::vector<float> Compressor(std::size_t n, Random& random) {
    std::vector<float> rumble = Brown(n, random);
    Normalise(rumble);
    std::vector<float> hiss = White(n, random);
    BandPass(hiss, random.Between(2500, 5000), 0.7);
    Normalise(hiss);
    const double strokes = random.Between(3, 8);
    const double mains = random.Uniform() < 0.5 ? 50 : 60;
    std::vector<float> out(n);
    double hissUntil = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / Rate;
        // How far into the stroke, from 0 up to 1. At 4 strokes a second, t = 0.3 gives 1.2, so
        // 0.2, and a pulse of exp(-1.6) = 0.2.
        const double phase = std::fmod(t * strokes, 1.0);
        const double pulse = std::exp(-phase * 8);  // each stroke's thump dies away
        // Half a second must pass after a hiss before another may start; from then on the chance
        // per sample is 1 in 64000, or one in 4 s on average. The draw happens only once that wait
        // is over.
        if (t >= hissUntil + 0.5 && random.Uniform() < 1.0 / (4 * Rate)) hissUntil = t + random.Between(0.2, 0.8);
        const double valve = t < hissUntil ? 0.8 : 0.0;
        out[i] = static_cast<float>(1.5 * pulse * rumble[i] + 0.3 * rumble[i] + valve * hiss[i] +
                                    0.3 * std::sin(TwoPi * 2 * mains * t));
    }
    return out;
}

// Hammer blows at uneven intervals: each rings the struck part's modes and
// dies within a tenth of a second, over a workshop's quiet floor.
std::vector<float> Hammering(std::size_t n, Random& random) {
    std::vector<float> out = Pink(n, random);
    for (float& s : out) s *= 0.05f;
    std::size_t at = static_cast<std::size_t>(random.Between(0.05, 0.6) * Rate);
    while (at < n) {
        const double strength = random.Between(0.5, 1.0);
        double modes[3], decays[3], phases[3];
        for (int m = 0; m < 3; ++m) {
            modes[m] = random.Between(500, 4000);
            decays[m] = random.Between(0.015, 0.08);
            phases[m] = random.Between(0, TwoPi);
        }
        // 0.3 s is 4800 samples, cut at the end of the recording. The slowest mode has then fallen
        // to about 2%.
        const std::size_t length = std::min<std::size_t>(n - at, static_cast<std::size_t>(0.3 * Rate));
        for (std::size_t i = 0; i < length; ++i) {
            const double t = i / Rate;
            double v = 0;
            for (int m = 0; m < 3; ++m) v += std::exp(-t / decays[m]) * std::sin(TwoPi * modes[m] * t + phases[m]);
            // Added and not assigned, as blows may come 0.25 s apart and overlap the last one's
            // ring. The first 40 samples (2.5 ms) also carry a burst of noise for the impact.
            out[at + i] += static_cast<float>(strength * 8 * v + (i < 40 ? strength * 6 * random.Gaussian() : 0));
        }
        at += static_cast<std::size_t>(random.Between(0.25, 1.4) * Rate);
    }
    return out;
}

// A radio across the hall: talk through a small speaker (300 Hz to 3 kHz,
// clipped a little) with the set's hiss.
std::vector<float> Radio(std::size_t n, Random& random, std::span<const std::int16_t> talk) {
    std::vector<float> out(n, 0.0f);
    if (!talk.empty()) {
        // Starts at a random place in the talk and wraps round at its end. Without talk only the
        // hiss remains, which MakeNoise then raises to full level.
        std::size_t from = static_cast<std::size_t>(random.Uniform() * talk.size());
        for (float& s : out) {
            s = talk[from] / 32768.0f;
            from = (from + 1) % talk.size();
        }
    }
    BandPass(out, 1000, 0.5);
    // Sets the level before tanh, so loud and soft talk are clipped alike: a sample at the RMS
    // comes out as tanh(1.5) = 0.91.
    Normalise(out);
    for (float& s : out) s = static_cast<float>(std::tanh(1.5 * s));
    std::vector<float> hiss = White(n, random);
    for (std::size_t i = 0; i < n; ++i) out[i] += 0.05f * hiss[i];
    return out;
}

// Goes through the shell, so callers quote their arguments. Any status but zero throws.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

// The names are also what NoiseNamed and ConditionsFor match, letter for letter.
std::string_view NoiseName(NoiseKind kind) {
    switch (kind) {
        case NoiseKind::White:
            return "white";
        case NoiseKind::Pink:
            return "pink";
        case NoiseKind::Brown:
            return "brown";
        case NoiseKind::Hum50:
            return "hum50";
        case NoiseKind::Hum60:
            return "hum60";
        case NoiseKind::Fan:
            return "fan";
        case NoiseKind::Compressor:
            return "compressor";
        case NoiseKind::Hammering:
            return "hammering";
        case NoiseKind::Radio:
            return "radio";
    }
    return "?";
}

std::optional<NoiseKind> NoiseNamed(std::string_view name) {
    for (NoiseKind kind : AllNoiseKinds)
        if (NoiseName(kind) == name) return kind;
    return std::nullopt;
}

std::vector<float> MakeNoise(NoiseKind kind, std::size_t samples, std::uint32_t seed,
                             std::span<const std::int16_t> talk) {
    // Gives each kind its own stream for a seed while kind numbers stay under 16: seed 3 starts at
    // 48, seed 4 at 64.
    Random random(seed * 16 + static_cast<std::uint32_t>(kind));
    std::vector<float> noise;
    switch (kind) {
        case NoiseKind::White:
            noise = White(samples, random);
            break;
        case NoiseKind::Pink:
            noise = Pink(samples, random);
            break;
        case NoiseKind::Brown:
            noise = Brown(samples, random);
            break;
        case NoiseKind::Hum50:
            noise = Hum(samples, random, 50);
            break;
        case NoiseKind::Hum60:
            noise = Hum(samples, random, 60);
            break;
        case NoiseKind::Fan:
            noise = Fan(samples, random);
            break;
        case NoiseKind::Compressor:
            noise = Compressor(samples, random);
            break;
        case NoiseKind::Hammering:
            noise = Hammering(samples, random);
            break;
        case NoiseKind::Radio:
            noise = Radio(samples, random, talk);
            break;
    }
    Normalise(noise);
    return noise;
}

// The RMS of the spoken parts only. Frames of 20 ms more than 30 dB under the loudest are left
// out, or long pauses would lower the figure and the noise set from it. An incomplete last frame
// is dropped, so audio under 320 samples gives 0.
double SpeechRms(std::span<const std::int16_t> audio) {
    constexpr std::size_t Frame = 320;
    std::vector<double> powers;
    for (std::size_t at = 0; at + Frame <= audio.size(); at += Frame) {
        double p = 0;
        for (std::size_t i = at; i < at + Frame; ++i) p += static_cast<double>(audio[i]) * audio[i];
        powers.push_back(p / Frame);
    }
    if (powers.empty()) return 0;
    const double loudest = *std::max_element(powers.begin(), powers.end());
    double sum = 0;
    std::size_t count = 0;
    for (double p : powers)
        if (p >= loudest * 1e-3) {
            sum += p;
            ++count;
        }
    return std::sqrt(sum / std::max<std::size_t>(count, 1));
}

std::vector<std::int16_t> MixNoise(std::span<const std::int16_t> speech, std::span<const float> noise, double snrDb,
                                   double speechGainDb, bool noiseRelativeToGain) {
    const double gain = std::pow(10.0, speechGainDb / 20);
    // Chooses what the ratio is measured against. With speech at 2000, 30 dB and a gain of -6 dB,
    // true gives noise at 31.7, still 30 dB under the softened speech; false leaves it at 63.2, so
    // the real ratio falls to 24 dB.
    const double rms = SpeechRms(speech) * (noiseRelativeToGain ? gain : 1.0);
    const double noiseRms = rms / std::pow(10.0, snrDb / 20);
    std::vector<std::int16_t> out(speech.size());
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const double n = i < noise.size() ? noise[i] * noiseRms : 0.0;
        // Rounded and clamped while still a long, since a loud sum would otherwise wrap round in
        // 16 bits. Speech beyond the end of the noise gets none.
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(speech[i] * gain + n), -32768L, 32767L));
    }
    return out;
}

std::vector<std::int16_t> SpeakCached(const std::filesystem::path& cacheDir, const std::string& text,
                                      const std::string& voice, int wordsPerMinute) {
    std::filesystem::create_directories(cacheDir);
    // Voice, rate and text together name the file, as in "en-us|140|Skip". A file found under that
    // name is used without running espeak-ng again.
    const std::size_t key = std::hash<std::string>{}(voice + "|" + std::to_string(wordsPerMinute) + "|" + text);
    const auto wav = cacheDir / ("say-" + std::to_string(key) + ".wav");
    if (!std::filesystem::exists(wav)) {
        const auto raw = cacheDir / ("raw-" + std::to_string(key) + ".wav");
        const auto part = cacheDir / ("part-" + std::to_string(key) + ".wav");
        // The text goes by file: it may hold quotes that a command line would take apart.
        const auto words = cacheDir / ("text-" + std::to_string(key) + ".txt");
        // The temporary stream closes at the end of this statement, so the text is written out
        // before espeak-ng opens it.
        std::ofstream(words) << text;
        Run("espeak-ng -v '" + voice + "' -s " + std::to_string(wordsPerMinute) + " -w '" + raw.string() + "' -f '" +
            words.string() + "'");
        std::filesystem::remove(words);
        // Brings the speech to the 16 kHz mono the noise is made for; -R keeps sox's output
        // repeatable. If either program fails, Run throws before the rename, and a later call
        // tries again.
        Run("sox -R '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + part.string() + "'");
        std::filesystem::remove(raw);
        std::filesystem::rename(part, wav);  // whole or not there, for runs side by side
    }
    return LoadSpeechWav(wav.string());
}

// One past the last sample louder than 300, about 1% of full scale, or 0 when there is none. A
// last loud sample at 7999 gives 8000, or 0.5 s.
std::size_t SpeechEnd(std::span<const std::int16_t> speech) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < speech.size(); ++i)
        if (std::abs(speech[i]) > 300) end = i + 1;
    return end;
}

}  // namespace tarvex
