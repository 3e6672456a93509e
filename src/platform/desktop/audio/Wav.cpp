/*
 * Turns WAV bytes into mono 16-bit samples and writes such samples back out as WAV. Decoding walks
 * the RIFF chunks, keeps the format and the data, and judges the format only once the walk is
 * over; the samples then pass through doubles, averaged over the channels, before being rounded to
 * 16 bits. Reading a file adds its path to the decoder's error. Writing works out the data size
 * first, so that the 32-bit size fields of the header cannot wrap, then puts the header in front
 * of the samples.
 */
#include "platform/desktop/audio/Wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvex {

namespace {

// Put16, Put32 and the float reads in SampleAt depend on this too; Le does not.
static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");

void Put16(char* at, std::uint16_t v) { std::memcpy(at, &v, 2); }
void Put32(char* at, std::uint32_t v) { std::memcpy(at, &v, 4); }

constexpr std::uint16_t FormatPcm = 0x0001;
constexpr std::uint16_t FormatFloat = 0x0003;
constexpr std::uint16_t FormatExtensible = 0xFFFE;

// ParseFormat fills the fields by position, so their order matters.
struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

[[noreturn]] void Reject(const std::string& why) { throw std::runtime_error(why); }

// Works from the last byte down, so the first byte ends up lowest: 44 AC gives 0xAC44, or 44100.
// The caller must make sure that all the bytes lie inside the span.
std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

Format ParseFormat(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < 16) Reject("the WAV format chunk is too short");
    // Bytes 8 to 11, the average byte rate, are skipped, as nothing here needs it.
    Format f{static_cast<std::uint16_t>(Le(chunk, 0, 2)), static_cast<std::uint16_t>(Le(chunk, 2, 2)), Le(chunk, 4, 4),
             static_cast<std::uint16_t>(Le(chunk, 12, 2)), static_cast<std::uint16_t>(Le(chunk, 14, 2))};
    // The extensible form names the real encoding in the first bytes of its sub-format GUID.
    if (f.tag == FormatExtensible) {
        if (chunk.size() < 40) Reject("the WAV extensible format chunk is too short");
        f.tag = static_cast<std::uint16_t>(Le(chunk, 24, 2));
    }
    return f;
}

// Establishes what MixDown and SampleAt rely on without checking again: a block size and a channel
// count that can be divided by, a sample width they can read, and blocks that hold one sample for
// each channel.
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
    // Without this, a block size of 0 would pass the last test (0 < 0 is false) and MixDown would
    // divide by it.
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
            // A NaN would slip through the clamp in ToSamples, and rounding it gives no defined
            // result, so it counts as silence, as does an infinity.
            return std::isfinite(v) ? v : 0.0;
        }
        double v;
        std::memcpy(&v, &b[at], 8);
        return std::isfinite(v) ? v : 0.0;
    }
    if (bytes == 1) return (static_cast<int>(b[at]) - 128) / 128.0;  // 8-bit PCM is unsigned
    const std::uint32_t raw = Le(b, at, bytes);
    const int shift = 32 - f.bits;
    // For 24 bits the shift is 8: 0xFFFFFF becomes 0xFFFFFF00, which is -256 and scales to
    // -1/8388608, one 24-bit step below zero.
    const auto v = static_cast<std::int32_t>(raw << shift);  // sign-extend through the top bit
    return v / 2147483648.0;
}

std::vector<double> MixDown(std::span<const std::uint8_t> data, const Format& f) {
    // An incomplete block at the end is dropped: 10 bytes in blocks of 4 make 2 frames.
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

std::vector<std::int16_t> ToSamples(const std::vector<double>& in) {
    std::vector<std::int16_t> out(in.size());
    std::transform(in.begin(), in.end(), out.begin(), [](double v) {
        // 1.0 scales to 32768, one more than 16 bits can hold, and is clamped to 32767, while -1.0
        // fits exactly. Float files may also go beyond 1, and are limited only here.
        return static_cast<std::int16_t>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
    });
    return out;
}

}  // namespace

PcmAudio DecodeWav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        Reject("not a RIFF WAVE file");
    std::optional<Format> format;
    std::optional<std::span<const std::uint8_t>> data;
    // Each chunk is a four-letter name and a size, 8 bytes together, followed by its body. Fewer
    // than 8 bytes left over end the walk.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t declared = Le(bytes, at + 4, 4);
        // Writers that stream leave the size at its maximum; take what is there.
        const std::size_t size = std::min<std::size_t>(declared, bytes.size() - at - 8);
        const auto body = bytes.subspan(at + 8, size);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) format = ParseFormat(body);
        // The first data chunk is kept. It may come before the format chunk, since neither is used
        // until the walk is over.
        if (std::memcmp(&bytes[at], "data", 4) == 0 && !data) data = body;
        // Bodies are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14. A
        // missing pad byte at the very end only carries the position past the end, which stops the
        // loop.
        at += 8 + size + (size & 1);
    }
    if (!format) Reject("the WAV file has no format chunk");
    if (!data) Reject("the WAV file has no data chunk");
    Check(*format);
    return {static_cast<int>(format->rate), ToSamples(MixDown(*data, *format))};
}

PcmAudio ReadWav(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path.string() + ": cannot be opened");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        return DecodeWav(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

std::array<char, WavHeaderBytes> WavHeader(int sampleRate, std::uint32_t dataBytes) {
    std::array<char, WavHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes, the name and the field: 1000 bytes of data give
    // 1036.
    Put32(h.data() + WavRiffSizeAt, WavHeaderBytes - 8 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    Put32(h.data() + 16, 16);                                          // fmt chunk size
    Put16(h.data() + 20, FormatPcm);                                   // PCM
    Put16(h.data() + 22, 1);                                           // mono
    Put32(h.data() + 24, static_cast<std::uint32_t>(sampleRate));      // frames per second
    Put32(h.data() + 28, static_cast<std::uint32_t>(sampleRate) * 2);  // bytes per second
    Put16(h.data() + 32, 2);                                           // bytes per frame
    Put16(h.data() + 34, 16);                                          // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    Put32(h.data() + WavDataSizeAt, dataBytes);
    return h;
}

std::uint32_t WavDataBytes(std::size_t samples) {
    // Dividing the limit avoids an overflow that doubling the count could cause. Taking off the
    // header keeps the RIFF size within 32 bits as well, so at most 2147483625 samples pass.
    if (samples > (std::numeric_limits<std::uint32_t>::max() - WavHeaderBytes) / 2)
        throw std::runtime_error("audio too long for a WAV file");
    return static_cast<std::uint32_t>(samples * 2);
}

void WriteWav(const std::filesystem::path& path, const PcmAudio& audio) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto bytes = WavDataBytes(audio.samples.size());
    const auto header = WavHeader(audio.sampleRate, bytes);
    out.write(header.data(), header.size());
    out.write(reinterpret_cast<const char*>(audio.samples.data()), bytes);
    // One test covers every step: a failed open or write leaves the stream failed, and the flush
    // brings out errors still waiting in the buffer, such as a full disk.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tarvex
