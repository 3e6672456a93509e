#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// The sounds of a plant floor, made at 16 kHz from a seed, so every run of a
// bench or a test hears the same room and another seed hears another one.
enum class NoiseKind { White, Pink, Brown, Hum50, Hum60, Fan, Compressor, Hammering, Radio };

inline constexpr NoiseKind AllNoiseKinds[] = {NoiseKind::White,      NoiseKind::Pink,      NoiseKind::Brown,
                                              NoiseKind::Hum50,      NoiseKind::Hum60,     NoiseKind::Fan,
                                              NoiseKind::Compressor, NoiseKind::Hammering, NoiseKind::Radio};

std::string_view NoiseName(NoiseKind kind);
std::optional<NoiseKind> NoiseNamed(std::string_view name);

// `samples` of the noise at unit RMS. The radio needs `talk`: speech
// (16 kHz) that it plays band-limited and distorted, looped and cut where
// the seed says; other kinds ignore it.
std::vector<float> MakeNoise(NoiseKind kind, std::size_t samples, std::uint32_t seed,
                             std::span<const std::int16_t> talk = {});

// The RMS of the speech in `audio`: of its 20 ms frames within 30 dB of the
// loudest, so pauses do not make the speech seem quieter than it is.
double SpeechRms(std::span<const std::int16_t> audio);

// Speech with noise mixed in so that the speech stands `snrDb` above it, the
// speech first made `speechGainDb` louder (negative: softer). With
// `noiseRelativeToGain` false the noise keeps the level it would have for
// the speech before the gain (a softer talker in the same room).
std::vector<std::int16_t> MixNoise(std::span<const std::int16_t> speech, std::span<const float> noise, double snrDb,
                                   double speechGainDb = 0, bool noiseRelativeToGain = true);

// Text spoken by espeak-ng in a voice at a rate, 16 kHz mono, cached in
// `cacheDir` so a bench run asks espeak-ng and sox once per phrase. Throws
// std::runtime_error when either tool fails.
std::vector<std::int16_t> SpeakCached(const std::filesystem::path& cacheDir, const std::string& text,
                                      const std::string& voice, int wordsPerMinute);

// The sample just after the last that is louder than the noise floor of synthetic speech.
std::size_t SpeechEnd(std::span<const std::int16_t> speech);

}  // namespace tarvex
