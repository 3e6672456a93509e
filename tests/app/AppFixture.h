#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/TarvexApp.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDeviceInfo.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeGlassesVoice.h"
#include "fakes/FakeGuidSource.h"
#include "fakes/FakeHost.h"
#include "fakes/FakeJpegEncoder.h"
#include "fakes/FakeKeyboard.h"
#include "fakes/FakeNetwork.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePrefs.h"
#include "fakes/FakeSpeechRecognizer.h"
#include "fakes/FakeTtsEngine.h"
#include "fakes/FakeWeb.h"
#include "fakes/RecordingGui.h"
#include "platform/Task.h"

namespace tarvex {

inline constexpr std::string_view AcceptedKey = "device-1-commercial|2026-11-25";

// The controller over fakes. By default the terms were accepted and reported
// on this device before, so start-up sends only the status check.
class AppTest : public ::testing::Test {
protected:
    AppTest() {
        prefs.values["agreementVersion"] = "2026-11-25";
        prefs.values["agreementSentFor"] = std::string(AcceptedKey);
        clock.Set(5.0);
        permissions.Grant(RecordAudioPermission);
        permissions.Grant(CameraPermission);
    }

    TarvexApp& Make() {
        Platform platform{clock,      *scheduler,  web, prefs, network,  device, diag, host,   guids,
                          recognizer, permissions, tts, gui,   keyboard, camera, jpeg, glasses};
        app = std::make_unique<TarvexApp>(platform, AppSecrets{"https://svc.test", std::string(64, 'a'), {}});
        return *app;
    }
    // Starts the app and lets the status check end with this answer.
    TarvexApp& StartWith(std::int64_t checkStatus, std::string checkBody = "{}") {
        web.Respond(checkStatus, std::move(checkBody));
        Make().Start();
        Frame(1.0);
        return *app;
    }
    TarvexApp& StartConnected(std::string checkBody = R"({"company":"Acme"})") { return StartWith(200, checkBody); }

    // One frame as the host runs it: the clock moves, routines resume, then the frame tick.
    void Frame(double seconds = 1.0 / 60) {
        clock.Advance(seconds);
        scheduler->Tick();
        app->Frame();
    }
    void FrameAt(double time) {
        clock.Set(time);
        scheduler->Tick();
        app->Frame();
    }

    // A status check (Try again) that ends with this answer.
    void CheckAgain(std::string body = R"({"company":"Acme"})") {
        web.Respond(200, std::move(body));
        app->TryAgain();
        Frame();
    }

    std::vector<FakeTransferState*> To(std::string_view path) {
        std::vector<FakeTransferState*> found;
        for (auto& t : web.transfers)
            if (std::string_view(t->request.url).ends_with(path)) found.push_back(t.get());
        return found;
    }
    std::size_t Sent(std::string_view path) { return To(path).size(); }

    // Starts a question and leaves it in flight.
    FakeTransferState& AskPending(std::string text) {
        app->message = std::move(text);
        app->SendButton();
        return *To("/api/ask").back();
    }
    void Answer(FakeTransferState& ask, std::int64_t status, std::string body, std::string error = {}) {
        ask.Complete({status, std::move(body), std::move(error)});
        Frame();
    }
    void Attach(std::string bytes) {
        app->photoBytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
        app->photoThumb = std::make_unique<Image>(1, 1);
    }

    FakeClock clock;
    FakeDiagnosticLog diag;
    FakeWeb web;
    FakePrefs prefs;
    FakeNetwork network;
    FakeDeviceInfo device;
    FakeHost host;
    FakeGuidSource guids;
    FakeSpeechRecognizer recognizer;
    FakePermissions permissions;
    FakeTtsEngine tts;
    RecordingGui gui;
    FakeKeyboard keyboard;
    FakeCameraSource camera;
    FakeJpegEncoder jpeg;
    FakeGlassesVoice glasses;
    std::unique_ptr<Scheduler> scheduler = std::make_unique<Scheduler>(clock, diag);
    std::unique_ptr<TarvexApp> app;

    // Routines still waiting are released before the app they belong to, as the host does.
    ~AppTest() override {
        scheduler.reset();
        app.reset();
    }
};

}  // namespace tarvex
