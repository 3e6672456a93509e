#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

// As the app does: each command heard changes the screen, and so the phrases
// offered, a frame later. The commands come at an easy pace, the first one
// at once, before the app's first list is in.
TEST_F(GlassesService, EveryCommandIsHeardAgainstTheScreenItWasSaidOn) {
    files.wordsPerMinute = 140;
    const std::vector<std::string> terms = {"I agree", "Select one", "Scroll down", "Scroll up"};
    std::vector<std::string> confirm = MainScreen;
    confirm[4] = "Confirm close";
    const std::map<std::string, std::vector<std::string>> next = {{"I agree", MainScreen}, {"Close app", confirm}};
    const std::string wav = files.Phrases("walk", {"i agree", "close app", "confirm close"}, 0.8);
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
