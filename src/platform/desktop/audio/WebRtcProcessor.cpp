#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/desktop/audio/VoiceFrontEnd.h"

namespace tarvex {
namespace {

constexpr int Rate = 16000;
// The speakers' sound reaches the microphone about this much later than it
// was handed over; the canceller finds the true delay itself around it.
constexpr int EchoDelayMs = 40;

void Check(int status, const char* what) {
    if (status != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error(std::string("the noise front end refused ") + what);
}

// One chain of WebRTC's audio processing: the echo canceller (with its own
// delay search, since the speakers' queue varies), a high-pass filter against
// mains hum, the voice detector, and noise suppression when asked for. The
// canceller's suppression is its lowest: higher, it took the technician's
// "Stop" for echo while an answer sounded (bench/glasses, barge-in).
std::unique_ptr<webrtc::AudioProcessing> Chain(bool suppressNoise) {
    webrtc::Config config;
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) throw std::runtime_error("the noise front end did not start");
    using Apm = webrtc::AudioProcessing;
    Check(apm->Initialize(Rate, Rate, Rate, Apm::kMono, Apm::kMono, Apm::kMono), "its rates");
    Check(apm->high_pass_filter()->Enable(true), "the high-pass filter");
    Check(apm->echo_cancellation()->Enable(true), "the echo canceller");
    Check(apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression),
          "echo suppression");
    Check(apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kLowLikelihood), "voice detection");
    Check(apm->voice_detection()->Enable(true), "voice detection");
    if (suppressNoise) {
        Check(apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh), "noise suppression");
        Check(apm->noise_suppression()->Enable(true), "noise suppression");
    }
    return apm;
}

void Fill(webrtc::AudioFrame& audio, std::span<const std::int16_t, NoiseProcessor::FrameSamples> frame) {
    audio.sample_rate_hz_ = Rate;
    audio.num_channels_ = 1;
    audio.samples_per_channel_ = NoiseProcessor::FrameSamples;
    std::copy(frame.begin(), frame.end(), audio.data_);
}

// Two chains side by side, so the suppressor knows the room's noise by the
// time the front end asks for it. Voice is told on the plain one.
// WebRTC's automatic gain is left out: it raised the room between words as
// much as the words, and fewer commands were heard (bench/glasses).
class WebRtcProcessor final : public NoiseProcessor {
public:
    WebRtcProcessor() : plain(Chain(false)), suppressed(Chain(true)) {}

    Result Process(std::span<std::int16_t, FrameSamples> frame) override {
        webrtc::AudioFrame a;
        webrtc::AudioFrame b;
        Fill(a, frame);
        Fill(b, frame);
        for (auto* apm : {plain.get(), suppressed.get()}) apm->set_stream_delay_ms(EchoDelayMs);
        Check(plain->ProcessStream(&a), "a frame");
        Check(suppressed->ProcessStream(&b), "a frame");
        Result result;
        result.voice = plain->voice_detection()->stream_has_voice();
        std::copy_n(a.data_, FrameSamples, frame.begin());
        std::copy_n(b.data_, FrameSamples, result.suppressed.begin());
        return result;
    }

    void Played(std::span<const std::int16_t, FrameSamples> frame) override {
        for (auto* apm : {plain.get(), suppressed.get()}) {
            webrtc::AudioFrame audio;
            Fill(audio, frame);
            Check(apm->ProcessReverseStream(&audio), "the speakers' frame");
        }
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> plain;
    std::unique_ptr<webrtc::AudioProcessing> suppressed;
};

}  // namespace

std::unique_ptr<NoiseProcessor> MakeWebRtcProcessor() { return std::make_unique<WebRtcProcessor>(); }

}  // namespace tarvex
