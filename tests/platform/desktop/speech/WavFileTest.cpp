/*
 * Checks the WAV decoder, which turns recordings of several encodings, channel counts and rates
 * into 16-bit mono samples at 16 kHz. The files are built in memory: Pcm16 or Float32 makes the
 * sample bytes, FormatBody the format chunk, and Wav joins them with PutChunk into a RIFF file
 * that DecodeSpeechWav reads. Since the declared chunk size is separate from the real one, a test
 * can also build files whose header is untrue. Refused input must raise a runtime_error that names
 * the reason.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop/speech/WavFile.h"

namespace tarvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

// Writes the lowest `bytes` bytes of v, least significant first, as RIFF requires: 16000 is
// 0x3E80, so two bytes give 80 3E. Higher bytes are dropped.
void PutLe(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `declared` goes into the header as given and may differ from the body. The pad byte follows the
// real body length and is not part of the declared size.
void PutChunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t declared) {
    b.insert(b.end(), id, id + 4);
    PutLe(b, declared, 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

// The defaults describe 16-bit mono PCM at 16 kHz, so a test names only what differs. Tag 1 is PCM
// and 3 is IEEE float.
struct Layout {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    bool extensible = false;
};

Bytes FormatBody(const Layout& l) {
    Bytes fmt;
    // Bytes in one frame across all channels: 16-bit stereo gives 2 * 16 / 8 = 4. The byte rate
    // below is this times the sample rate.
    const std::uint16_t align = static_cast<std::uint16_t>(l.channels * l.bits / 8);
    // 0xFFFE says that the real encoding stands in the sub-format further on.
    PutLe(fmt, l.extensible ? 0xFFFE : l.tag, 2);
    PutLe(fmt, l.channels, 2);
    PutLe(fmt, l.rate, 4);
    PutLe(fmt, l.rate * align, 4);
    PutLe(fmt, align, 2);
    PutLe(fmt, l.bits, 2);
    if (l.extensible) {
        // Size of the extension: 2 bytes of valid bits, 4 of channel mask and 16 of GUID make 22.
        PutLe(fmt, 22, 2);
        PutLe(fmt, l.bits, 2);
        PutLe(fmt, 0, 4);
        PutLe(fmt, l.tag, 2);  // sub-format GUID, its first two bytes name the encoding
        for (int i = 0; i < 14; ++i) fmt.push_back(0);
    }
    return fmt;
}

// A declaredData of 0 means the true size. The RIFF size field stays 0 in every file built here,
// so decoding must not depend on it.
Bytes Wav(const Layout& l, const Bytes& data, std::uint32_t declaredData = 0) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    PutChunk(b, "LIST", {'a', 'b', 'c'}, 3);  // odd size: the pad byte must be skipped
    PutChunk(b, "fmt ", FormatBody(l), static_cast<std::uint32_t>(FormatBody(l).size()));
    PutChunk(b, "data", data, declaredData ? declaredData : static_cast<std::uint32_t>(data.size()));
    return b;
}

Bytes Pcm16(const std::vector<std::int16_t>& values) {
    Bytes b;
    for (auto v : values) PutLe(b, static_cast<std::uint16_t>(v), 2);
    return b;
}

Bytes Float32(const std::vector<float>& values) {
    Bytes b;
    for (float v : values) {
        std::uint32_t raw;
        // Copies the bit pattern; a cast would convert the value, and reading through another
        // pointer type is undefined.
        std::memcpy(&raw, &v, 4);
        PutLe(b, raw, 4);
    }
    return b;
}

TEST(WavFileTest, DecodesEveryEncodingToSixteenBitMono) {
    struct Case {
        const char* name;
        Layout layout;
        Bytes data;
        Samples expected;
    };
    // Expected values follow from scaling to 16 bits. Stereo averages each pair: (1000 + 3000) / 2
    // = 2000. Unsigned 8-bit is centred on 128: (255 - 128) * 256 = 32512. 24-bit keeps the top
    // two bytes: 00 40 00 is 0x004000 = 16384, and 16384 / 256 = 64. 32-bit 0x40000000 drops its
    // lower half and leaves 16384. Float 0.5 is half of full scale, and 2.0 and -2.0 stop at the
    // ends of the range instead of wrapping round.
    const Case cases[] = {
        {"16-bit mono", {}, Pcm16({0, 1000, -1000, 32767, -32768}), {0, 1000, -1000, 32767, -32768}},
        {"16-bit stereo mixes down", {.channels = 2}, Pcm16({1000, 3000, -4000, 0}), {2000, -2000}},
        {"8-bit is unsigned", {.bits = 8}, {128, 255, 0}, {0, 32512, -32768}},
        {"24-bit", {.bits = 24}, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, {32767, -32768, 64}},
        {"32-bit", {.bits = 32}, {0x00, 0x00, 0x00, 0x40}, {16384}},
        {"float clamps and drops NaN",
         {.tag = 3, .bits = 32},
         Float32({0.5f, 2.0f, -2.0f, NAN}),
         {16384, 32767, -32768, 0}},
        {"extensible PCM", {.extensible = true}, Pcm16({7, -7}), {7, -7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeSpeechWav(Wav(c.layout, c.data)), c.expected);
    }
}

TEST(WavFileTest, StreamedSizeTakesTheDataThatIsThere) {
    // The header claims about 4 GB, as a writer that cannot seek back may leave it; the 6 bytes
    // present must give three samples.
    EXPECT_EQ(DecodeSpeechWav(Wav({}, Pcm16({5, 6, 7}), 0xFFFFFFFF)), (Samples{5, 6, 7}));
}

// A 440 Hz tone must stay 440 Hz whatever rate it was recorded at.
TEST(WavFileTest, ResamplingKeepsDurationAndPitch) {
    for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        std::vector<std::int16_t> tone(rate);  // one second
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(10000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
        const Samples out = DecodeSpeechWav(Wav({.rate = rate}, Pcm16(tone)));
        // One second in must be one second out, which is 16000 samples at the decoder's rate.
        EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 1.0);
        int crossings = 0;
        // Counts sign changes. A sine crosses zero twice a cycle, so 440 Hz gives 880 in one
        // second, and the tolerance of 4 allows about 2 Hz.
        for (std::size_t i = 1; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
        EXPECT_NEAR(crossings, 880, 4);
    }
}

TEST(WavFileTest, RejectsWhatItCannotPlayAndSaysWhy) {
    Bytes noData = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    PutChunk(noData, "fmt ", FormatBody({}), 16);
    Bytes shortFormat = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // Six bytes hold the tag, the channel count and only the first half of the rate, where a full
    // format chunk needs 16.
    PutChunk(shortFormat, "fmt ", {1, 0, 1, 0, 0x80, 0x3e}, 6);
    PutChunk(shortFormat, "data", Pcm16({1}), 2);
    Bytes noFormat = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    PutChunk(noFormat, "data", Pcm16({1}), 2);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The text is 13 bytes, longer than the 12-byte RIFF header, so it is refused for its content
    // and not for its length.
    const Case cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "not a RIFF WAVE file"},
        {"ADPCM", Wav({.tag = 2, .bits = 4}, {1, 2}), "WAV encoding 0x0002 is not supported"},
        {"12-bit", Wav({.bits = 12}, {1, 2, 3}), "12 bits"},
        {"no channels", Wav({.channels = 0}, {}), "no channels"},
        {"no data", noData, "no data chunk"},
        {"no format", noFormat, "no format chunk"},
        {"short format", shortFormat, "format chunk is too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodeSpeechWav(c.bytes);
            // Reached only when nothing was thrown; without it an accepted file would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(WavFileTest, FileErrorsNameTheFile) {
    try {
        LoadSpeechWav("/nonexistent/input.wav");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/input.wav"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvex
