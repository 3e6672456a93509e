#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/TarvexApp.h"
#include "device/VoiceInput.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeDeviceInfo.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeGuidSource.h"
#include "fakes/FakeJpegEncoder.h"
#include "fakes/FakeNetwork.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePrefs.h"
#include "fakes/FakeWeb.h"
#include "platform/Task.h"
#include "platform/desktop/glasses/NoGlassesVoice.h"
#include "platform/desktop/keyboard/NoKeyboard.h"
#include "platform/desktop/speech/DesktopSpeechRecognizer.h"
#include "platform/desktop/system/LoopHost.h"
#include "platform/desktop/system/SteadyClock.h"
#include "platform/desktop/tts/EspeakTtsEngine.h"
#include "platform/desktop/tts/SpeechSink.h"
#include "platform/desktop/tts/SpeechToWav.h"
#include "platform/gui/GuiRecorder.h"
#include "support/SpeechFiles.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// The app's spoken commands, which is what a grammar lets pocketsphinx hear reliably.
constexpr const char* Grammar =
    "#JSGF V1.0;\ngrammar talk;\n"
    "public <phrase> = take a photo | take an image | take a picture | new session | show markup | send;\n";

// A desktop host around the controller: espeak-ng speaks a phrase into the
// WAV file that the pocketsphinx recognizer hears as its microphone, and
// espeak-ng also reads the app's answers aloud, into a file. The web port is
// a fake that never answers, so a question stays asked and can be read.
class TalkE2E : public ::testing::Test {
protected:
    TalkE2E() {
        std::string pattern = (fs::temp_directory_path() / "tarvex-talk-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        prefs.values["agreementVersion"] = "2026-11-25";
        prefs.values["agreementSentFor"] = "device-1-commercial|2026-11-25";
        permissions.Grant(RecordAudioPermission);
        permissions.Grant(CameraPermission);
    }
    ~TalkE2E() override {
        scheduler.reset();
        app.reset();
        tts.reset();
        speech.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The command grammar hears the phrase as synthesised, with nothing done to it.
    void StartHearing(const std::string& phrase) {
        SpeechOptions options;
        options.inputFile = (dir / "heard.wav").string();
        SpeakToWav(phrase, options.inputFile);
        options.grammarFile = (dir / "talk.gram").string();
        std::ofstream(options.grammarFile) << Grammar;
        StartApp(options);
    }
    // Free dictation with the default language model hears the phrase in a quiet room.
    void StartHearingDictation(const std::string& phrase) {
        SpeechOptions options;
        options.inputFile = files.Phrases("dictated", {phrase}, 1.0);
        StartApp(options);
    }
    void StartApp(SpeechOptions options) {
        options.speed = 0.0;  // as fast as decoding goes
        speech = std::make_unique<DesktopSpeechRecognizer>(options);
        sink = OpenSpeechSink(diag, dir / "spoken.wav");
        tts = std::make_unique<EspeakTtsEngine>(*sink);
        Platform platform{clock,   *scheduler,  web,  prefs, network,  device, diag, host,   guids,
                          *speech, permissions, *tts, gui,   keyboard, camera, jpeg, glasses};
        app = std::make_unique<TarvexApp>(platform, AppSecrets{"https://svc.test", std::string(64, 'a'), {}});
        app->Start();
    }

    // Real time passes: the recognizer decodes on its own thread. Bounded, so a
    // recognizer that never answers fails the test instead of stalling it.
    bool FramesWhileDictating() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app->dictating && std::chrono::steady_clock::now() < deadline) {
            clock.Sample();
            scheduler->Tick();
            app->Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !app->dictating;
    }

    // The question the app asked the service, if it asked one.
    std::optional<std::string> AskedText() const {
        for (const auto& transfer : web.transfers) {
            if (!transfer->request.url.ends_with("/api/ask")) continue;
            for (const auto& field : transfer->request.form)
                if (field.name == "text") return field.value;
        }
        return std::nullopt;
    }

    fs::path dir;
    SpeechFiles files;
    FakeDiagnosticLog diag;
    SteadyClock clock;
    FakeWeb web;
    FakePrefs prefs;
    FakeNetwork network;
    FakeDeviceInfo device;
    LoopHost host;
    FakeGuidSource guids;
    FakePermissions permissions;
    GuiRecorder gui;
    NoKeyboard keyboard;
    FakeCameraSource camera;
    FakeJpegEncoder jpeg;
    NoGlassesVoice glasses;
    std::unique_ptr<DesktopSpeechRecognizer> speech;
    std::unique_ptr<SpeechSink> sink;
    std::unique_ptr<EspeakTtsEngine> tts;
    std::unique_ptr<Scheduler> scheduler = std::make_unique<Scheduler>(clock, diag);
    std::unique_ptr<TarvexApp> app;
};

TEST_F(TalkE2E, SpokenTakeAPhotoEndsDictationAndAsksForTheCamera) {
    if (!fs::exists(SpeechOptions{}.modelDir)) GTEST_SKIP() << "the en-us model is needed (scripts/setup)";
    StartHearing("take a photo");
    app->TalkButton();
    ASSERT_TRUE(FramesWhileDictating());
    EXPECT_TRUE(app->CameraOpen());
    EXPECT_EQ(app->message, "");
    EXPECT_EQ(app->status, "Listening...");
    EXPECT_EQ(app->voice->LastErrorCode(), 0);
}

// Without a grammar: the technicians' language model hears a sentence it was
// not built from, as the first thing a fresh recognizer hears (before it has
// learnt the room), and the closing "send" sends it as heard.
TEST_F(TalkE2E, DictatedDescriptionEndingInSendIsAskedAsHeard) {
    if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    StartHearingDictation("the hydraulic pump on the press is leaking oil send");
    app->TalkButton();
    ASSERT_TRUE(FramesWhileDictating());
    const auto asked = AskedText();
    ASSERT_TRUE(asked.has_value()) << "status: " << app->status << ", message: " << app->message;
    for (const char* words : {"hydraulic pump", "press", "leaking oil"})
        EXPECT_NE(asked->find(words), std::string::npos) << words << " in \"" << *asked << "\"";
    EXPECT_FALSE(asked->ends_with("send")) << *asked;
    EXPECT_EQ(app->message, "");
}

TEST_F(TalkE2E, DictatedTakeAPhotoAsksForTheCamera) {
    if (!SpeechFiles::ToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup)";
    StartHearingDictation("take a photo");
    app->TalkButton();
    ASSERT_TRUE(FramesWhileDictating());
    EXPECT_TRUE(app->CameraOpen());
    EXPECT_EQ(app->message, "");
    EXPECT_FALSE(AskedText().has_value());
}

}  // namespace
}  // namespace tarvex
