#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "platform/desktop/audio/VoiceFrontEnd.h"

namespace tarvex {
namespace {

// speexdsp's preprocessor (noise suppression, voice detection) after its
// echo canceller, with a filter as long as a room's echo. Measured against
// WebRTC's and not chosen: its voice detector is a placeholder ("replaced by
// a hack pending a complete rewrite", it says), and far fewer commands were
// heard through it (bench/glasses).
class SpeexProcessor final : public NoiseProcessor {
public:
    SpeexProcessor()
        : echo(speex_echo_state_init(FrameSamples, EchoTailSamples)),
          preprocess(speex_preprocess_state_init(FrameSamples, Rate)) {
        if (!echo || !preprocess) throw std::runtime_error("the noise front end did not start");
        int rate = Rate;
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        int on = 1;
        int suppress = -30;
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_VAD, &on);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    }
    ~SpeexProcessor() override {
        speex_preprocess_state_destroy(preprocess);
        speex_echo_state_destroy(echo);
    }
    SpeexProcessor(const SpeexProcessor&) = delete;
    SpeexProcessor& operator=(const SpeexProcessor&) = delete;

    Result Process(std::span<std::int16_t, FrameSamples> frame) override {
        std::array<spx_int16_t, FrameSamples> cancelled{};
        speex_echo_cancellation(echo, frame.data(), played.data(), cancelled.data());
        std::copy(cancelled.begin(), cancelled.end(), frame.begin());
        Result result;
        std::copy(cancelled.begin(), cancelled.end(), result.suppressed.begin());
        result.voice = speex_preprocess_run(preprocess, result.suppressed.data()) != 0;
        return result;
    }
    void Played(std::span<const std::int16_t, FrameSamples> frame) override {
        std::copy(frame.begin(), frame.end(), played.begin());
    }

private:
    static constexpr int Rate = 16000;
    static constexpr int EchoTailSamples = Rate / 5;

    SpeexEchoState* echo;
    SpeexPreprocessState* preprocess;
    std::array<spx_int16_t, FrameSamples> played{};
};

}  // namespace

std::unique_ptr<NoiseProcessor> MakeSpeexProcessor() { return std::make_unique<SpeexProcessor>(); }

}  // namespace tarvex
