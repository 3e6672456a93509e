/*
 * Starts the file with a header for zero data bytes, then appends each chunk and patches the
 * header's two size fields. One mutex guards the stream, the byte count and the silence mark.
 */
#include "platform/desktop/tts/WavFile.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tarvex {
namespace {

void Put32(char* at, std::uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

WavFileSink::WavFileSink(std::filesystem::path path) : path(std::move(path)) {}

void WavFileSink::Open(int sampleRate) {
    std::lock_guard lock(mutex);
    file.open(path, std::ios::binary | std::ios::trunc);
    const auto header = WavHeader(sampleRate, 0);
    file.write(header.data(), header.size());
    if (!file.flush()) throw std::runtime_error("cannot write speech to " + path.string());
}

void WavFileSink::Play(std::uint64_t utterance, std::span<const std::int16_t> samples) {
    std::lock_guard lock(mutex);
    if (utterance <= silencedUpTo || !file.is_open()) return;
    // Sizes the total, then takes the difference: with 1000 bytes written and 200 new samples it
    // asks about 700 samples, and an answer of 1400 writes 400.
    const auto bytes = WavDataBytes(dataBytes / 2 + samples.size()) - dataBytes;
    file.write(reinterpret_cast<const char*>(samples.data()), bytes);
    dataBytes += bytes;
    UpdateSizes();
}

void WavFileSink::Silence(std::uint64_t upTo) {
    std::lock_guard lock(mutex);
    // The mark only rises; samples already written stay in the file.
    if (upTo > silencedUpTo) silencedUpTo = upTo;
}

void WavFileSink::UpdateSizes() {
    char size[4];
    Put32(size, WavHeaderBytes - 8 + dataBytes);
    file.seekp(WavRiffSizeAt);
    file.write(size, 4);
    Put32(size, dataBytes);
    file.seekp(WavDataSizeAt);
    file.write(size, 4);
    // Back to the end, or the next chunk would overwrite the samples after the size field.
    file.seekp(0, std::ios::end);
    file.flush();
}

}  // namespace tarvex
