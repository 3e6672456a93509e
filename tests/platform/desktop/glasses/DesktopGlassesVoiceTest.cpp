#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/noise/PlantNoise.h"
#include "platform/desktop/audio/Wav.h"
#include "platform/desktop/glasses/CommandSpotter.h"
#include "platform/desktop/glasses/DesktopGlassesVoice.h"
#include "platform/desktop/glasses/MicrophoneUse.h"
#include "platform/desktop/speech/WavFile.h"
#include "support/SpeechFiles.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

const std::string ModelDir = "/usr/share/pocketsphinx/model/en-us";
// The example main screen's phrases.
const std::vector<std::string> MainScreen = {"Talk",        "Take image",  "Send",        "New session",
                                             "Close app",   "Select one",  "Select two",  "Select three",
                                             "Select four", "Select five", "Scroll down", "Scroll up"};

// The recording with a plant noise mixed in, `snrDb` under the speech.
std::string InNoise(SpeechFiles& files, const std::string& wav, NoiseKind kind, double snrDb) {
    const std::vector<std::int16_t> speech = LoadSpeechWav(wav);
    const std::string path =
        files.Path(std::string(NoiseName(kind)) + "-" + std::filesystem::path(wav).filename().string());
    WriteWav(path, PcmAudio{16000, MixNoise(speech, MakeNoise(kind, speech.size(), 7), snrDb)});
    return path;
}

class GlassesService : public testing::Test {
protected:
    void SetUp() override {
        if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    }
    // The service over a recording heard as fast as it decodes.
    void Hear(const std::string& wav, const std::vector<std::string>& commands) {
        service = std::make_unique<DesktopGlassesVoice>(GlassesOptions{true, wav, 0.0}, ModelDir, use);
        service->SetCommands(commands);
        service->Start("TarvexApp", "OnGlassesCommand");
    }
    std::vector<std::string> HeardAll() {
        EXPECT_TRUE(service->WaitUntilHeardAll(60s));
        std::vector<std::string> phrases;
        for (const GlassesMessage& m : service->TakeMessages()) {
            EXPECT_EQ(m.method, "OnGlassesCommand");
            phrases.push_back(m.argument);
        }
        return phrases;
    }

    SpeechFiles files;
    MicrophoneUse use;
    std::unique_ptr<DesktopGlassesVoice> service;
};

TEST_F(GlassesService, HearsTheOfferedCommandsAsTheAppOfferedThem) {
    Hear(files.Phrases("commands", {"take image", "select three", "scroll down", "new session"}, 1.0), MainScreen);
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"Take image", "Select three", "Scroll down", "New session"}));
}

TEST_F(GlassesService, HearsNothingThatWasNotOffered) {
    Hear(files.Phrases("terms", {"take image", "i agree"}, 1.0), {"I agree", "Select one", "Scroll down", "Scroll up"});
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"I agree"}));
}

// Sentences that hold command words, between and around nothing else.
TEST_F(GlassesService, OrdinaryTalkIsNoCommand) {
    Hear(files.Phrases("talk",
                       {"the conveyor stops after a few seconds", "I will send the report tomorrow",
                        "select the right cable for this job", "we need to talk to the supervisor",
                        "close the cabinet door before starting", "take a break for ten minutes",
                        "the pump is making a clicking sound", "okay", "yes", "good morning"},
                       1.0),
         MainScreen);
    EXPECT_EQ(HeardAll(), std::vector<std::string>{});
}

// A steady loud noise kept the old voice detector in speech: every command
// ran on past the length limit and was dropped. Each ends with its words now.
struct LoudRoom {
    NoiseKind kind;
    double snrDb;
};

class GlassesServiceInNoise : public GlassesService, public testing::WithParamInterface<LoudRoom> {};

TEST_P(GlassesServiceInNoise, CommandsInSteadyNoiseEndWithTheirWords) {
    Hear(InNoise(files, files.Phrases("noisy", {"take image", "new session", "send"}, 1.5), GetParam().kind,
                 GetParam().snrDb),
         MainScreen);
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"Take image", "New session", "Send"}));
}

INSTANTIATE_TEST_SUITE_P(Rooms, GlassesServiceInNoise,
                         testing::Values(LoudRoom{NoiseKind::White, 15}, LoudRoom{NoiseKind::Pink, 15},
                                         LoudRoom{NoiseKind::Brown, 10}, LoudRoom{NoiseKind::Fan, 15}),
                         [](const testing::TestParamInfo<LoudRoom>& info) {
                             return std::string(NoiseName(info.param.kind)) +
                                    std::to_string(static_cast<int>(info.param.snrDb)) + "dB";
                         });

// As the app does: each command heard changes the screen, and so the phrases
// offered, a frame later. The commands come at an easy pace, the first one
// at once, before the app's first list is in; in a quiet room and in a loud one.
class GlassesServiceWalk : public GlassesService, public testing::WithParamInterface<std::optional<LoudRoom>> {};

TEST_P(GlassesServiceWalk, EveryCommandIsHeardAgainstTheScreenItWasSaidOn) {
    files.wordsPerMinute = 140;
    const std::vector<std::string> terms = {"I agree", "Select one", "Scroll down", "Scroll up"};
    std::vector<std::string> confirm = MainScreen;
    confirm[4] = "Confirm close";
    const std::map<std::string, std::vector<std::string>> next = {{"I agree", MainScreen}, {"Close app", confirm}};
    std::string wav = files.Phrases("walk", {"i agree", "close app", "confirm close"}, 0.8);
    if (GetParam()) wav = InNoise(files, wav, GetParam()->kind, GetParam()->snrDb);
    service = std::make_unique<DesktopGlassesVoice>(GlassesOptions{true, wav, 2.0}, ModelDir, use);
    service->Start("TarvexApp", "OnGlassesCommand");
    // Longer than the first command takes at this pace.
    std::this_thread::sleep_for(1s);
    service->SetCommands(terms);
    std::vector<std::string> heard;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (heard.size() < 3 && !service->WaitUntilHeardAll(16ms) && std::chrono::steady_clock::now() < until) {
        for (const GlassesMessage& m : service->TakeMessages()) {
            heard.push_back(m.argument);
            if (auto to = next.find(m.argument); to != next.end()) service->SetCommands(to->second);
        }
    }
    for (const GlassesMessage& m : service->TakeMessages()) heard.push_back(m.argument);
    EXPECT_EQ(heard, (std::vector<std::string>{"I agree", "Close app", "Confirm close"}));
}

INSTANTIATE_TEST_SUITE_P(Rooms, GlassesServiceWalk, testing::Values(std::nullopt, LoudRoom{NoiseKind::Pink, 15}),
                         [](const testing::TestParamInfo<std::optional<LoudRoom>>& info) {
                             return info.param ? std::string(NoiseName(info.param->kind)) : std::string("quiet");
                         });

// A sentence in a loud room, read as a short command of the screen it was
// said on: its voice runs far longer than the command's sounds take.
TEST_F(GlassesService, ASentenceInNoiseReadAsAShortCommandIsNotActedOn) {
    Hear(InNoise(files, files.Phrases("talknoise", {"clear the jam in the feeder"}, 1.0), NoiseKind::White, 15),
         {"Try again", "Talk", "Clear", "Send", "Scroll up"});
    EXPECT_EQ(HeardAll(), std::vector<std::string>{});
}

// A recording with nothing at all between its words, as a file made by a
// speech synthesiser has: without a floor of hiss under it the decoder heard
// "select two" in this voice as nothing at all.
TEST_F(GlassesService, CommandsInDigitalSilenceAreHeard) {
    std::string parts;
    for (const std::string text : {"select two", "take image"}) {
        const std::string raw = files.Path(text + "-raw.wav"), part = files.Path(text + ".wav");
        ASSERT_EQ(std::system(("espeak-ng -v en-us+f3 -s 170 -w '" + raw + "' '" + text + "' && sox -R '" + raw +
                               "' -r 16000 -c 1 -b 16 '" + part + "' pad 0.3 1.0")
                                  .c_str()),
                  0);
        parts += " '" + part + "'";
    }
    const std::string wav = files.Path("silent.wav");
    ASSERT_EQ(std::system(("sox -R" + parts + " '" + wav + "'").c_str()), 0);
    Hear(wav, MainScreen);
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"Select two", "Take image"}));
}

// The screen changes while "confirm close" is being said (a tap, or a
// command heard just before): the phrase is judged by the list offered when
// it ends, which only now holds it.
TEST_F(GlassesService, AListHandedOverMidPhraseDecidesThatPhrase) {
    CommandSpotter spotter(ModelDir, MakeNoiseProcessor(NoiseProcessing::WebRtc));
    const auto knows = [&spotter](std::string_view w) { return spotter.Knows(w); };
    std::vector<std::string> confirm = MainScreen;
    confirm[4] = "Confirm close";
    const std::vector<std::int16_t> audio = LoadSpeechWav(files.Phrases("mid", {"confirm close"}, 1.0));
    spotter.Listen(SpokenCommands(MainScreen, knows));
    std::vector<std::string> heard;
    const std::size_t middle = 16000 * 3 / 10 + 16000 / 2;  // the pad, then half a second of the phrase
    for (std::size_t at = 0; at < audio.size(); at += 512) {
        if (at == middle / 512 * 512) spotter.Listen(SpokenCommands(confirm, knows));
        const std::size_t n = std::min<std::size_t>(512, audio.size() - at);
        if (auto phrase = spotter.Feed(std::span(audio).subspan(at, n))) heard.push_back(*phrase);
    }
    EXPECT_EQ(heard, std::vector<std::string>{"Confirm close"});
}

// The picker as the app offers it: its buttons, four machines by name, a
// "Select" for each label (four of them choose a machine), and other
// screens' phrases to tell apart.
GlassesOffer Picker() {
    GlassesOffer offer;
    offer.names = {"Conveyor 2", "Press 4", "Filler line 3", "Compressor B"};
    offer.phrases = {"New machine", "Skip"};
    offer.phrases.insert(offer.phrases.end(), offer.names.begin(), offer.names.end());
    for (const char* n : {"one", "two", "three", "four", "five", "six"})
        offer.phrases.push_back(std::string("Select ") + n);
    offer.phrases.insert(offer.phrases.end(), {"Scroll down", "Scroll up"});
    offer.positions = {"Select three", "Select four", "Select five", "Select six"};
    offer.elsewhere = {"Capture", "Confirm close", "Close app", "Talk",      "Send", "Take image",
                       "Cancel",  "Zoom in",       "Back",      "Try again", "Stop", "Select seven"};
    return offer;
}

struct PickerCase {
    std::string name;
    std::vector<std::string> said;
    std::vector<std::string> acted;
};

class GlassesPicker : public GlassesService, public testing::WithParamInterface<PickerCase> {};

// A command of another screen said on the picker was taken for the machine
// it sounded nearest ("Capture" and "Confirm close" chose "Conveyor 2").
TEST_P(GlassesPicker, ChoosesAMachineOnlyWhenItsNameOrItsNumberWasSaid) {
    service = std::make_unique<DesktopGlassesVoice>(
        GlassesOptions{true, files.Phrases(GetParam().name, GetParam().said, 1.0), 0.0}, ModelDir, use);
    service->Offer(Picker());
    service->Start("TarvexApp", "OnGlassesCommand");
    EXPECT_EQ(HeardAll(), GetParam().acted);
}

INSTANTIATE_TEST_SUITE_P(
    Said, GlassesPicker,
    testing::Values(PickerCase{"elsewhere", {"capture", "confirm close", "close app", "talk", "cancel"}, {}},
                    PickerCase{"numbers", {"select three", "send", "select four"}, {"Select three", "Select four"}},
                    // A British "select seven" was heard as "Select one", which opens the form for a new machine.
                    PickerCase{"seven", {"select seven"}, {}},
                    PickerCase{
                        "names", {"conveyor two", "take image", "compressor b"}, {"Conveyor 2", "Compressor B"}}),
    [](const auto& info) { return info.param.name; });

// Dictation has the microphone: the recording waits, and is heard once it is given back.
TEST_F(GlassesService, ARecordingWaitsWhileTheMicrophoneIsTaken) {
    use.TurnStarted();
    Hear(files.Phrases("taken", {"send"}, 1.0), MainScreen);
    EXPECT_FALSE(service->WaitUntilHeardAll(300ms));
    EXPECT_TRUE(service->TakeMessages().empty());
    use.TurnEnded();
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"Send"}));
}

// While an answer is read aloud only "Stop" is heard, and only when offered.
TEST_F(GlassesService, WhileAnAnswerSoundsOnlyStopIsHeard) {
    use.Speaking(60s);
    std::vector<std::string> reading = MainScreen;
    reading.push_back("Stop");
    Hear(files.Phrases("reading", {"take image", "stop", "send"}, 1.0), reading);
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"Stop"}));
}

// The app speaks without offering "Stop" (no answer is being read): the echo
// canceller takes its voice out, and every command is heard over it.
TEST_F(GlassesService, WhileTheAppSaysAnythingElseEveryCommandIsHeard) {
    use.Speaking(60s);
    Hear(files.Phrases("speaking", {"take image", "send"}, 1.0), MainScreen);
    EXPECT_EQ(HeardAll(), (std::vector<std::string>{"Take image", "Send"}));
}

// "Stop" said while an answer is read aloud: the microphone hears the answer
// back from the speakers (40 ms late, 12 dB under the technician's voice) in
// a rumble 15 dB under it. Handed what played, the echo canceller takes the
// answer out and "Stop" is heard within 0.8 s of its end, and nothing else;
// without it, answer and "Stop" run together into one long utterance.
TEST_F(GlassesService, StopIsHeardOverTheAnswerReadAloud) {
    const std::vector<std::int16_t> answer = LoadSpeechWav(
        files.Spoken("answer", "Check the supply voltage at terminals one and two. It should read twenty four volts."));
    const std::vector<std::int16_t> stop = SpeakCached(files.Path("voices"), "stop", "en-us", 140);
    std::vector<std::int16_t> played(16000, 0);
    played.insert(played.end(), answer.begin(), answer.end());
    played.resize(played.size() + 32000, 0);
    const std::size_t stopAt = 16000 * 5 / 2;
    std::vector<std::int16_t> voice(played.size(), 0);
    std::copy(stop.begin(), stop.end(), voice.begin() + stopAt);
    std::vector<std::int16_t> mic = MixNoise(voice, MakeNoise(NoiseKind::Brown, voice.size(), 3), 15);
    const double echoGain = 0.25 * SpeechRms(stop) / SpeechRms(answer);
    for (std::size_t i = 640; i < mic.size(); ++i)
        mic[i] = static_cast<std::int16_t>(std::clamp(mic[i] + echoGain * played[i - 640], -32768.0, 32767.0));
    const double stopEnds = static_cast<double>(stopAt + SpeechEnd(stop)) / 16000;

    CommandSpotter spotter(ModelDir, MakeNoiseProcessor(NoiseProcessing::WebRtc));
    spotter.Listen(SpokenCommands({"Stop"}, [&spotter](std::string_view w) { return spotter.Knows(w); }));
    std::vector<double> heardAt;
    for (std::size_t at = 0; at < mic.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, mic.size() - at);
        spotter.Played(std::span(played).subspan(at, n));
        if (spotter.Feed(std::span(mic).subspan(at, n))) heardAt.push_back(static_cast<double>(at + n) / 16000);
    }
    ASSERT_EQ(heardAt.size(), 1u);
    EXPECT_GT(heardAt[0], stopEnds);
    EXPECT_LT(heardAt[0], stopEnds + 0.8);
}

TEST_F(GlassesService, AMissingModelStopsTheServiceWithoutHearing) {
    service = std::make_unique<DesktopGlassesVoice>(GlassesOptions{true, files.Silence(1.0), 0.0}, "/nonexistent", use);
    service->Start("TarvexApp", "OnGlassesCommand");
    EXPECT_TRUE(service->WaitUntilHeardAll(10s));
    const std::vector<GlassesMessage> told = service->TakeMessages();
    ASSERT_EQ(told.size(), 1u) << "the app is told it cannot listen";
    EXPECT_EQ(told[0].method, "OnGlassesCommandsUnavailable");
    EXPECT_NE(told[0].argument.find("/nonexistent"), std::string::npos) << told[0].argument;
}

}  // namespace
}  // namespace tarvex
