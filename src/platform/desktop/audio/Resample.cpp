#include "platform/desktop/audio/Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tarvex {
namespace {

// Zero crossings of the sinc on each side: the filter's sharpness.
constexpr double ZeroCrossings = 16.0;
// The pass band ends a little below the new Nyquist frequency, leaving the
// window room to roll off before it.
constexpr double PassBand = 0.95;

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// Blackman window over [-1, 1].
double Window(double x) {
    const double phase = std::numbers::pi * (x + 1.0);
    return 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
}

std::int16_t ToSample(double v) { return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

struct Filter {
    double cutoff;     // cycles per input sample
    double halfWidth;  // input samples on each side of the centre
};

// One output sample at input position `t`. The weights are normalised so a
// constant signal keeps its level, also at the ends of the audio.
double Interpolate(const std::vector<std::int16_t>& in, double t, const Filter& f) {
    const auto first = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(std::ceil(t - f.halfWidth)));
    const auto last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(in.size()) - 1,
                                               static_cast<std::ptrdiff_t>(std::floor(t + f.halfWidth)));
    double sum = 0.0, weights = 0.0;
    for (auto k = first; k <= last; ++k) {
        const double d = t - static_cast<double>(k);
        const double w = Sinc(2.0 * f.cutoff * d) * Window(d / f.halfWidth);
        sum += w * in[static_cast<std::size_t>(k)];
        weights += w;
    }
    return weights > 1e-9 ? sum / weights : 0.0;
}

}  // namespace

PcmAudio Resample(const PcmAudio& audio, int targetRate) {
    if (audio.sampleRate <= 0 || targetRate <= 0) throw std::invalid_argument("sample rates must be positive");
    if (targetRate == audio.sampleRate || audio.samples.empty()) return {targetRate, audio.samples};
    const double step = static_cast<double>(audio.sampleRate) / targetRate;
    const double cutoff = 0.5 * PassBand * std::min(1.0, 1.0 / step);
    const Filter filter{cutoff, ZeroCrossings / (2.0 * cutoff)};
    const auto count = static_cast<std::size_t>(std::llround(static_cast<double>(audio.samples.size()) / step));
    PcmAudio out{targetRate, {}};
    out.samples.reserve(count);
    for (std::size_t n = 0; n < count; ++n)
        out.samples.push_back(ToSample(Interpolate(audio.samples, static_cast<double>(n) * step, filter)));
    return out;
}

}  // namespace tarvex
