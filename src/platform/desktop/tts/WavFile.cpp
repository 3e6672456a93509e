#include "platform/desktop/tts/WavFile.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace tarvex {
namespace {

static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");

constexpr std::uint32_t HeaderBytes = 44;
constexpr std::uint32_t RiffSizeAt = 4;
constexpr std::uint32_t DataSizeAt = 40;

void Put16(char* at, std::uint16_t v) { std::memcpy(at, &v, 2); }
void Put32(char* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
std::uint16_t Get16(const char* at) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
std::uint32_t Get32(const char* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

std::array<char, HeaderBytes> Header(int sampleRate, std::uint32_t dataBytes) {
    std::array<char, HeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    Put32(h.data() + RiffSizeAt, HeaderBytes - 8 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    Put32(h.data() + 16, 16);                                          // fmt chunk size
    Put16(h.data() + 20, 1);                                           // PCM
    Put16(h.data() + 22, 1);                                           // mono
    Put32(h.data() + 24, static_cast<std::uint32_t>(sampleRate));      // frames per second
    Put32(h.data() + 28, static_cast<std::uint32_t>(sampleRate) * 2);  // bytes per second
    Put16(h.data() + 32, 2);                                           // bytes per frame
    Put16(h.data() + 34, 16);                                          // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    Put32(h.data() + DataSizeAt, dataBytes);
    return h;
}

std::uint32_t BytesOf(std::size_t samples) {
    if (samples > (std::numeric_limits<std::uint32_t>::max() - HeaderBytes) / 2)
        throw std::runtime_error("audio too long for a WAV file");
    return static_cast<std::uint32_t>(samples * 2);
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CheckFormat(const char* fmt, std::uint32_t size, const std::filesystem::path& path) {
    if (size < 16 || Get16(fmt) != 1 || Get16(fmt + 2) != 1 || Get16(fmt + 14) != 16)
        throw std::runtime_error(path.string() + " is not 16-bit mono PCM");
}

}  // namespace

void WriteWav(const std::filesystem::path& path, const PcmAudio& audio) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto bytes = BytesOf(audio.samples.size());
    const auto header = Header(audio.sampleRate, bytes);
    out.write(header.data(), header.size());
    out.write(reinterpret_cast<const char*>(audio.samples.data()), bytes);
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

PcmAudio ReadWav(const std::filesystem::path& path) {
    const auto bytes = ReadAll(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error(path.string() + " is not a WAV file");
    PcmAudio audio;
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = Get32(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body) throw std::runtime_error(path.string() + " is cut short");
        if (bytes.compare(at, 4, "fmt ") == 0) {
            CheckFormat(bytes.data() + body, size, path);
            audio.sampleRate = static_cast<int>(Get32(bytes.data() + body + 4));
            haveFormat = true;
        } else if (bytes.compare(at, 4, "data") == 0) {
            if (!haveFormat) throw std::runtime_error(path.string() + " has data before its format");
            audio.samples.resize(size / 2);
            // An empty vector may have no storage at all, and memcpy must not be given none.
            if (!audio.samples.empty())
                std::memcpy(audio.samples.data(), bytes.data() + body, audio.samples.size() * 2);
            return audio;
        }
        at = body + size + (size & 1);  // chunks are padded to even length
    }
    throw std::runtime_error(path.string() + " has no audio data");
}

WavFileSink::WavFileSink(std::filesystem::path path) : path(std::move(path)) {}

void WavFileSink::Open(int sampleRate) {
    std::lock_guard lock(mutex);
    file.open(path, std::ios::binary | std::ios::trunc);
    const auto header = Header(sampleRate, 0);
    file.write(header.data(), header.size());
    if (!file.flush()) throw std::runtime_error("cannot write speech to " + path.string());
}

void WavFileSink::Play(std::uint64_t utterance, std::span<const std::int16_t> samples) {
    std::lock_guard lock(mutex);
    if (utterance <= silencedUpTo || !file.is_open()) return;
    const auto bytes = BytesOf(dataBytes / 2 + samples.size()) - dataBytes;
    file.write(reinterpret_cast<const char*>(samples.data()), bytes);
    dataBytes += bytes;
    UpdateSizes();
}

void WavFileSink::Silence(std::uint64_t upTo) {
    std::lock_guard lock(mutex);
    if (upTo > silencedUpTo) silencedUpTo = upTo;
}

void WavFileSink::UpdateSizes() {
    char size[4];
    Put32(size, HeaderBytes - 8 + dataBytes);
    file.seekp(RiffSizeAt);
    file.write(size, 4);
    Put32(size, dataBytes);
    file.seekp(DataSizeAt);
    file.write(size, 4);
    file.seekp(0, std::ios::end);
    file.flush();
}

}  // namespace tarvex
