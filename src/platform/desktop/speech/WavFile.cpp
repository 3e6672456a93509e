#include "platform/desktop/speech/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace tarvex {

namespace {

constexpr std::uint16_t FormatPcm = 0x0001;
constexpr std::uint16_t FormatFloat = 0x0003;
constexpr std::uint16_t FormatExtensible = 0xFFFE;

struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

[[noreturn]] void Reject(const std::string& why) { throw std::runtime_error(why); }

std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

Format ParseFormat(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < 16) Reject("the WAV format chunk is too short");
    Format f{static_cast<std::uint16_t>(Le(chunk, 0, 2)), static_cast<std::uint16_t>(Le(chunk, 2, 2)), Le(chunk, 4, 4),
             static_cast<std::uint16_t>(Le(chunk, 12, 2)), static_cast<std::uint16_t>(Le(chunk, 14, 2))};
    // The extensible form names the real encoding in the first bytes of its sub-format GUID.
    if (f.tag == FormatExtensible) {
        if (chunk.size() < 40) Reject("the WAV extensible format chunk is too short");
        f.tag = static_cast<std::uint16_t>(Le(chunk, 24, 2));
    }
    return f;
}

void Check(const Format& f) {
    if (f.tag != FormatPcm && f.tag != FormatFloat) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04x", f.tag);
        Reject(std::string("WAV encoding ") + tag + " is not supported; use PCM or float samples");
    }
    const bool pcmBits = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
    const bool floatBits = f.bits == 32 || f.bits == 64;
    if ((f.tag == FormatPcm && !pcmBits) || (f.tag == FormatFloat && !floatBits))
        Reject("WAV samples of " + std::to_string(f.bits) + " bits are not supported");
    if (f.channels == 0) Reject("the WAV file has no channels");
    if (f.rate < 1000 || f.rate > 768000) Reject("WAV sample rate " + std::to_string(f.rate) + " Hz is not supported");
    if (f.blockAlign < f.channels * (f.bits / 8)) Reject("the WAV block size does not fit its samples");
}

// One sample scaled to [-1, 1].
double SampleAt(std::span<const std::uint8_t> b, std::size_t at, const Format& f) {
    const int bytes = f.bits / 8;
    if (f.tag == FormatFloat) {
        if (bytes == 4) {
            float v;
            std::memcpy(&v, &b[at], 4);
            return std::isfinite(v) ? v : 0.0;
        }
        double v;
        std::memcpy(&v, &b[at], 8);
        return std::isfinite(v) ? v : 0.0;
    }
    if (bytes == 1) return (static_cast<int>(b[at]) - 128) / 128.0;  // 8-bit PCM is unsigned
    const std::uint32_t raw = Le(b, at, bytes);
    const int shift = 32 - f.bits;
    const auto v = static_cast<std::int32_t>(raw << shift);  // sign-extend through the top bit
    return v / 2147483648.0;
}

std::vector<double> MixDown(std::span<const std::uint8_t> data, const Format& f) {
    const std::size_t frames = data.size() / f.blockAlign;
    std::vector<double> mono(frames);
    const int bytes = f.bits / 8;
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int c = 0; c < f.channels; ++c) sum += SampleAt(data, i * f.blockAlign + c * bytes, f);
        mono[i] = sum / f.channels;
    }
    return mono;
}

// Upsampling interpolates linearly; downsampling averages the source samples
// each output sample stands for, a cheap low-pass against aliasing.
std::vector<double> Resample(const std::vector<double>& in, std::uint32_t rate) {
    if (rate == SpeechSampleRate || in.empty()) return in;
    const double step = static_cast<double>(rate) / SpeechSampleRate;
    const auto count = static_cast<std::size_t>(std::floor(in.size() / step));
    std::vector<double> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double pos = n * step;
        if (step <= 1.0) {
            const auto i = static_cast<std::size_t>(pos);
            const double frac = pos - i;
            const double next = i + 1 < in.size() ? in[i + 1] : in[i];
            out[n] = in[i] + (next - in[i]) * frac;
        } else {
            const auto from = static_cast<std::size_t>(pos);
            const auto to = std::min(in.size(), std::max(from + 1, static_cast<std::size_t>(pos + step)));
            double sum = 0.0;
            for (std::size_t i = from; i < to; ++i) sum += in[i];
            out[n] = sum / (to - from);
        }
    }
    return out;
}

std::vector<std::int16_t> ToSamples(const std::vector<double>& in) {
    std::vector<std::int16_t> out(in.size());
    std::transform(in.begin(), in.end(), out.begin(), [](double v) {
        return static_cast<std::int16_t>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
    });
    return out;
}

}  // namespace

std::vector<std::int16_t> DecodeSpeechWav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        Reject("not a RIFF WAVE file");
    std::optional<Format> format;
    std::optional<std::span<const std::uint8_t>> data;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t declared = Le(bytes, at + 4, 4);
        // Writers that stream leave the size at its maximum; take what is there.
        const std::size_t size = std::min<std::size_t>(declared, bytes.size() - at - 8);
        const auto body = bytes.subspan(at + 8, size);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) format = ParseFormat(body);
        if (std::memcmp(&bytes[at], "data", 4) == 0 && !data) data = body;
        at += 8 + size + (size & 1);
    }
    if (!format) Reject("the WAV file has no format chunk");
    if (!data) Reject("the WAV file has no data chunk");
    Check(*format);
    return ToSamples(Resample(MixDown(*data, *format), format->rate));
}

std::vector<std::int16_t> LoadSpeechWav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path + ": cannot be opened");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        return DecodeSpeechWav(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace tarvex
