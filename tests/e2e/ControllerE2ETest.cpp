/*
 * Runs the whole app controller against a scripted HTTP service over a real socket, with file
 * preferences, curl and the desktop adapters in place, while speech, camera and permissions stay
 * faked. The fixture builds the adapters, hands them to the app as one Platform, and the test
 * drives everything by calling frames until a condition holds. One test walks a session from
 * accepting the terms through a typed question to ending it, then checks the requests the service
 * recorded.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/TarvexApp.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeJpegEncoder.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakeSpeechRecognizer.h"
#include "fakes/FakeTtsEngine.h"
#include "platform/Task.h"
#include "platform/desktop/glasses/NoGlassesVoice.h"
#include "platform/desktop/keyboard/NoKeyboard.h"
#include "platform/desktop/system/DesktopDeviceInfo.h"
#include "platform/desktop/system/FilePrefs.h"
#include "platform/desktop/system/InterfaceNetwork.h"
#include "platform/desktop/system/LoopHost.h"
#include "platform/desktop/system/RandomGuidSource.h"
#include "platform/desktop/system/SteadyClock.h"
#include "platform/desktop/web/CurlWeb.h"
#include "platform/gui/GuiRecorder.h"
#include "support/ScriptedService.h"

namespace tarvex {
namespace {

const std::string Key(64, 'c');

// The desktop host's loop around the controller, with real adapters.
class ControllerE2E : public ::testing::Test {
protected:
    ControllerE2E() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // local string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-e2e-XXXXXX").string();
        dataDir = ::mkdtemp(pattern.data());
        ::setenv("TARVEX_DEVICE_ID", "e2e-device", 1);
        device = std::make_unique<DesktopDeviceInfo>(diag);
        prefs = std::make_unique<FilePrefs>(dataDir / "prefs.json", diag);
        network = std::make_unique<InterfaceNetwork>(clock, service.Url());
        scheduler = std::make_unique<Scheduler>(clock, diag);
        // Entries are matched to Platform by position, and the dereferenced pointers must already
        // be filled, so this comes after the adapters above.
        Platform platform{clock,  *scheduler,  web, *prefs, *network, *device, diag, host,   guids,
                          speech, permissions, tts, gui,    keyboard, camera,  jpeg, glasses};
        app = std::make_unique<TarvexApp>(platform, AppSecrets{service.Url(), Key, {}});
    }
    ~ControllerE2E() override {
        // Gives web work up to its limit to finish while the app still exists. The explicit resets
        // then end the scheduler before the app; default member destruction would take the app
        // first, since it is declared last.
        web.Drain(1.0);
        scheduler.reset();
        app.reset();
        ::unsetenv("TARVEX_DEVICE_ID");
        std::filesystem::remove_all(dataDir);
    }

    // One turn of the host loop. The clock is sampled first and the app runs last, so replies
    // collected by the poll and tasks run by the tick come before the app's own frame.
    void Frame() {
        clock.Sample();
        web.Poll();
        scheduler->Tick();
        app->Frame();
    }
    // Real time: requests cross a socket. Bounded so a hang fails rather than stalls.
    template <class Pred>
    bool FramesUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The condition is tested before a frame runs, so one that already holds returns true with
        // no frame at all. With the 2 ms sleep, five seconds allows at most about 2500 frames.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The text is the scripted answer, which the test expects back in the log as "AI: Check fuse
    // F3.". Declared first, the service is destroyed after every adapter that uses its address.
    ScriptedService service{"Check fuse F3."};
    std::filesystem::path dataDir;
    FakeDiagnosticLog diag;
    SteadyClock clock;
    CurlWeb web;
    LoopHost host;
    RandomGuidSource guids;
    // Speech plays no part in these exchanges.
    FakeSpeechRecognizer speech;
    FakePermissions permissions;
    FakeTtsEngine tts;
    GuiRecorder gui;
    NoKeyboard keyboard;
    FakeCameraSource camera;
    FakeJpegEncoder jpeg;
    NoGlassesVoice glasses;
    // Held by pointer because they are built in the constructor body, once the folder and
    // environment variable exist.
    std::unique_ptr<DesktopDeviceInfo> device;
    std::unique_ptr<FilePrefs> prefs;
    std::unique_ptr<InterfaceNetwork> network;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<TarvexApp> app;
};

TEST_F(ControllerE2E, TypedQuestionAcrossTheRealStack) {
    app->Start();
    EXPECT_TRUE(app->showAgreement) << "fresh preferences show the terms";
    ASSERT_TRUE(FramesUntil([&] { return app->serverState == ServerState::Connected; }));
    EXPECT_EQ(app->ConnectionRowText().text, "Connected - Acme");

    app->AcceptAgreement();
    ASSERT_TRUE(FramesUntil([&] { return !app->agreementSending; }));
    // A second FilePrefs reads the same file, so this checks what reached the disk rather than
    // what the app's own copy holds in memory.
    EXPECT_EQ(FilePrefs(dataDir / "prefs.json", diag).Get("agreementSentFor"), "e2e-device-commercial|2026-11-25");

    app->message = "Conveyor motor trips after ten seconds";
    app->SendButton();
    EXPECT_EQ(app->log.front(), "YOU: Conveyor motor trips after ten seconds");
    ASSERT_TRUE(FramesUntil([&] { return !app->busy; }));
    EXPECT_EQ(app->log.front(), "AI: Check fuse F3.");
    EXPECT_EQ(app->status, "Answer received");

    // Saved first because NewSession changes the id, while the end request must still carry the
    // old one.
    const std::string used = app->sessionId;
    app->NewSession();
    ASSERT_TRUE(FramesUntil([&] { return service.CountOf("/api/end") == 1; }));

    std::map<std::string, std::string> sessionOf;
    for (const auto& r : service.Requests()) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.Header("X-App-Key"), Key);
        EXPECT_EQ(r.Header("X-Device-Id"), "e2e-device-commercial");
        EXPECT_EQ(r.Header("X-App-Edition"), "commercial");
        EXPECT_EQ(r.Header("X-App-Version"), TARVEX_APP_VERSION);
        auto id = r.params.find("sessionId");
        if (id != r.params.end()) sessionOf[r.path] = id->second;
    }
    EXPECT_EQ(sessionOf["/api/ask"], used);
    EXPECT_EQ(sessionOf["/api/end"], used);
    EXPECT_NE(app->sessionId, used);
    EXPECT_EQ(service.CountOf("/api/check"), 1u);
    EXPECT_EQ(service.CountOf("/api/agreement"), 1u);
    EXPECT_EQ(service.CountOf("/api/ask"), 1u);
    EXPECT_FALSE(diag.Contains("E ")) << ::testing::PrintToString(diag.lines);
}

}  // namespace
}  // namespace tarvex
