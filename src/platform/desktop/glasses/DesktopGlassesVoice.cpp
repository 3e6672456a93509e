#include "platform/desktop/glasses/DesktopGlassesVoice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/desktop/glasses/CommandSpotter.h"
#include "platform/desktop/glasses/MicrophoneUse.h"
#include "platform/desktop/speech/AudioInput.h"
#include "platform/desktop/speech/UiThread.h"
#include "platform/desktop/speech/WavFile.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

// 32 ms of audio: a prompt end of each utterance.
constexpr std::size_t ChunkSamples = 512;
// After a recording, this much silence lets its last utterance end.
constexpr std::size_t TrailingSilence = SpeechSampleRate;
constexpr auto BusyPoll = 20ms;
// Where the app is told, once, that the service cannot listen, and why.
constexpr std::string_view UnavailableEntry = "OnGlassesCommandsUnavailable";

// Where the audio comes from: the microphone, or a recording heard once.
class Source {
public:
    explicit Source(const GlassesOptions& options) {
        if (options.inputFile.empty()) {
            microphone = OpenMicrophone();
        } else {
            recording = LoadSpeechWav(options.inputFile);
            recording.resize(recording.size() + TrailingSilence, 0);
        }
    }
    bool Live() const { return microphone != nullptr; }
    bool Done() const { return !microphone && position >= recording.size(); }
    std::size_t Read(std::span<std::int16_t> out) {
        if (microphone) return microphone->Read(out);
        const std::size_t n = std::min(out.size(), recording.size() - position);
        std::copy_n(recording.begin() + static_cast<std::ptrdiff_t>(position), n, out.begin());
        position += n;
        return n;
    }

private:
    std::unique_ptr<AudioInput> microphone;
    std::vector<std::int16_t> recording;
    std::size_t position = 0;
};

// While the app reads an answer aloud (it offers "Stop" then) only "Stop" is
// listened for: what the echo canceller leaves of the app's own voice must
// not work its screens. The remarks stay in the grammar: without them the
// app's own voice and the room's knocks were taken for "Stop" (bench/glasses,
// barge-in). While the app says anything else, every command is heard over it.
std::vector<std::string> StopPhrases(const std::vector<std::string>& commands) {
    std::vector<std::string> stop;
    for (const std::string& c : commands)
        if (c == "Stop" || c == "stop") stop.push_back(c);
    return stop;
}

}  // namespace

// The offer's names as the spotter hears them, with the other screens'
// phrases that are not on offer here.
CommandSpotter::Names SpokenNames(const GlassesOffer& offer, const std::function<bool(std::string_view)>& knows) {
    CommandSpotter::Names names;
    if (offer.names.empty()) return names;
    for (const SpokenCommand& name : SpokenCommands(offer.names, knows)) names.words.push_back(name.words);
    const std::vector<SpokenCommand> offered = SpokenCommands(offer.phrases, knows);
    for (SpokenCommand& other : SpokenCommands(offer.elsewhere, knows))
        if (std::ranges::none_of(offered, [&](const SpokenCommand& c) { return c.words == other.words; }))
            names.elsewhere.push_back(std::move(other));
    return names;
}

DesktopGlassesVoice::DesktopGlassesVoice(GlassesOptions options, std::string modelDir, MicrophoneUse& use)
    : options(std::move(options)), modelDir(std::move(modelDir)), use(use) {}

DesktopGlassesVoice::~DesktopGlassesVoice() {
    {
        std::lock_guard lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

void DesktopGlassesVoice::Start(std::string_view, std::string_view methodName) {
    std::lock_guard lock(mutex);
    commandEntry = methodName;
    if (!worker.joinable()) worker = std::thread([this] { Work(); });
}

void DesktopGlassesVoice::SetCommands(const std::vector<std::string>& commands) {
    Offer({.phrases = commands, .names = {}, .positions = {}, .elsewhere = {}});
}

void DesktopGlassesVoice::Offer(const GlassesOffer& offer) {
    {
        std::lock_guard lock(mutex);
        newCommands = offer;
    }
    wake.notify_all();
}

std::vector<GlassesMessage> DesktopGlassesVoice::TakeMessages() {
    std::lock_guard lock(mutex);
    return std::exchange(heard, {});
}

bool DesktopGlassesVoice::WaitUntilHeardAll(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, limit, [this] { return finished || quitting; }) && finished;
}

void DesktopGlassesVoice::Post(std::string phrase) {
    {
        std::lock_guard lock(mutex);
        heard.push_back({commandEntry, std::move(phrase)});
    }
    if (onHeard) onHeard();
}

void DesktopGlassesVoice::Unavailable(std::string reason) {
    {
        std::lock_guard lock(mutex);
        heard.push_back({std::string(UnavailableEntry), std::move(reason)});
    }
    if (onHeard) onHeard();
}

// The app says on screen that it cannot be worked by voice, in plain words;
// the details go to standard error.
void DesktopGlassesVoice::Work() {
    try {
        Listen();
    } catch (const AudioFailure& e) {
        ReportSpeechProblem(std::string("glasses voice commands stopped: ") + e.what());
        const bool none = std::string_view(e.what()).starts_with("no microphone");
        Unavailable(none ? "no microphone found" : e.what());
    } catch (const std::exception& e) {
        ReportSpeechProblem(std::string("glasses voice commands stopped: ") + e.what());
        Unavailable(e.what());
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
}

// The audio is opened once the first screen's phrases are here, and read
// without a break; a new phrase list applies at once, to the utterance in
// progress too. While dictation has the microphone nothing is heard.
void DesktopGlassesVoice::Listen() {
    CommandSpotter spotter(modelDir, MakeNoiseProcessor(NoiseProcessing::WebRtc));
    const auto knows = [&spotter](std::string_view w) { return spotter.Knows(w); };
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return quitting || newCommands; });
        if (quitting) return;
    }
    Source source(options);
    GlassesOffer offer;
    std::vector<std::string>& commands = offer.phrases;
    std::vector<std::string> heardNow;  // the commands, or while an answer sounds only its stop phrase
    bool wasReading = false;
    std::array<std::int16_t, ChunkSamples> chunk{};
    auto began = std::chrono::steady_clock::now();
    std::size_t consumed = 0;
    for (;;) {
        std::optional<GlassesOffer> changed;
        {
            std::unique_lock lock(mutex);
            if (quitting) return;
            if (source.Done()) {
                finished = true;
                wake.notify_all();
                wake.wait(lock, [this] { return quitting; });
                return;
            }
            if (newCommands) {
                if (*newCommands != offer) changed = *newCommands;
                newCommands.reset();
            }
        }
        const bool dictation = use.Dictating();
        const bool reading = !dictation && use.Sounding();
        if (reading != wasReading) spotter.Drop();  // what was heard meanwhile was the app's own voice
        if (changed || reading != wasReading) {
            if (changed) offer = std::move(*changed);
            wasReading = reading;
            const std::vector<std::string> stop = reading ? StopPhrases(commands) : std::vector<std::string>{};
            heardNow = stop.empty() ? commands : stop;
            spotter.Listen(SpokenCommands(heardNow, knows), Remarks::Heard,
                           stop.empty() ? SpokenNames(offer, knows) : CommandSpotter::Names{});
        }
        if (dictation || heardNow.empty()) {
            spotter.Drop();
            // The room's sound goes unheard; a recording waits.
            if (source.Live()) {
                source.Read(chunk);
            } else {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, BusyPoll, [this] { return quitting; });
            }
            began = std::chrono::steady_clock::now();
            consumed = 0;
            continue;
        }
        const std::size_t n = source.Read(chunk);
        if (n == 0) continue;
        // A recording was made without the app's voice in it.
        if (source.Live()) spotter.Played(use.PlayedBefore(n, std::chrono::steady_clock::now()));
        if (auto phrase = spotter.Feed({chunk.data(), n})) Post(std::move(*phrase));
        consumed += n;
        if (!source.Live() && options.speed > 0) {
            const std::chrono::duration<double> audio(static_cast<double>(consumed) / SpeechSampleRate / options.speed);
            std::unique_lock lock(mutex);
            wake.wait_until(lock, began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(audio),
                            [this] { return quitting; });
        }
    }
}

}  // namespace tarvex
