#include <memory>
#include <string_view>
#include <utility>

#include "app/TarvexApp.h"
#include "device/CameraCapture.h"
#include "device/VoiceInput.h"
#include "device/VoiceOutput.h"
#include "platform/Clock.h"
#include "platform/DiagnosticLog.h"
#include "platform/GuidSource.h"
#include "platform/Host.h"
#include "platform/Keyboard.h"
#include "platform/Network.h"
#include "platform/Task.h"

namespace tarvex {
namespace {

constexpr double CloseConfirmWindow = 4.0;
// Four seconds to begin speaking, then the phrase itself (1.3 s at an easy
// pace) and the recognizer's wait for its end (0.6 s, bench/glasses).
constexpr double VoiceCloseConfirmWindow = 6.0;
constexpr double CloseEndWait = 3.0;
constexpr double ResumeRecheckAfter = 300.0;
constexpr std::string_view CloseWarning = "Closing erases this conversation - press Confirm close";

std::string HexOf(const Guid& guid) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(guid.size() * 2);
    for (std::uint8_t b : guid) {
        hex.push_back(Digits[b >> 4]);
        hex.push_back(Digits[b & 0x0f]);
    }
    return hex;
}

// Settings that cannot work are worth one line in the diagnostic log: every
// request would fail with them, and the status row alone cannot say why.
AppSecrets Checked(AppSecrets secrets, DiagnosticLog& log) {
    if (auto problem = secrets.Problem()) log.Error("Service settings: " + *problem);
    return secrets;
}

}  // namespace

TarvexApp::TarvexApp(Platform platform, AppSecrets secrets)
    : platform(platform),
      server(platform.web, Checked(std::move(secrets), platform.log), platform.device, platform.log) {}

TarvexApp::~TarvexApp() = default;

void TarvexApp::Start() {
    platform.host.KeepScreenAwake();
    AttachComponents();
    NewSession();
    lastReach = platform.network.Current();
    Run(CheckConnection());
    StartGlassesBridge();
    StartAgreementRule();
}

void TarvexApp::Frame() {
    TickComponents();
    UpdateNetwork();
    if (dictating) DictationStep();
    ExpireCloseWarning();
    UpdateGlassesCommands();
}

void TarvexApp::OnGuiEvent() { DrawScreen(); }

void TarvexApp::OnPause(bool paused) {
    // Going to the background leaves listening, speech and requests running.
    if (paused) return;
    glassesCommandsKey.clear();
    const bool recent = Now() - lastCheckAt <= ResumeRecheckAfter;
    if (serverState != ServerState::Connected || !recent) Run(CheckConnection());
}

void TarvexApp::OnFocus(bool focused) {
    if (focused) glassesCommandsKey.clear();
}

void TarvexApp::OnQuit() {
    if (sessionUsed && !sessionId.empty()) server.EndNow(sessionId);
}

void TarvexApp::NewSession() {
    // The old session's end request runs on its own; the new session does not
    // wait. Sent detached, it also outlives a quit that comes before its answer,
    // so the service still forgets the old conversation.
    if (sessionUsed && !sessionId.empty()) server.EndNow(sessionId);
    sessionId = NewSessionId();
    sessionUsed = false;
    log.clear();
    ClearMarkup();
    SetConnectionStatus(ConnectionStatusText());
    lastAnswer.clear();
    DropImages();
    AddLog("AI: New session. Tap Talk and describe the problem, or take an image.");
    LogVoiceCommandsDown();
    machineName.clear();
    machineId = 0;
    machineSkipped = false;
    if (history) OpenMachinePicker();
}

std::string TarvexApp::CloseButtonText() const {
    if (closing) return "Closing...";
    return CloseConfirming() ? "Confirm close" : "Close app";
}

bool TarvexApp::CloseConfirming() const { return Now() < CloseConfirmEnds(); }

double TarvexApp::CloseConfirmEnds() const {
    return closeAskedAt + (closeAskedByVoice ? VoiceCloseConfirmWindow : CloseConfirmWindow);
}

void TarvexApp::CloseAppButton(bool byVoice) {
    if (closing) return;
    if (CloseConfirming()) {
        Run(CloseApp());
        return;
    }
    statusBeforeClose = status;
    status = CloseWarning;
    closeAskedAt = Now();
    closeAskedByVoice = byVoice;
    closeOfferPending = byVoice;
    platform.scheduler.WakeAt(CloseConfirmEnds());
}

// The warning goes with the window it speaks of; a status set since then is newer and stays.
void TarvexApp::ExpireCloseWarning() {
    // The button and the status go back when the window lapses, in a frame of
    // their own; the glasses' offer may have moved its start.
    if (CloseConfirming()) platform.scheduler.WakeAt(CloseConfirmEnds());
    if (closing || CloseConfirming() || status != CloseWarning) return;
    status = std::move(statusBeforeClose);
    statusBeforeClose.clear();
}

Task TarvexApp::CloseApp() {
    closing = true;
    status = "Closing...";
    EndDictation();
    StopSpeaking();
    if (!sessionUsed || sessionId.empty()) {
        platform.host.Quit();
        co_return;
    }
    // A slow end request does not hold the app open; it goes on by itself.
    Task end = server.End(sessionId);
    auto ended = end.WaitAtMost(CloseEndWait);
    co_await ended;
    // The quit handler runs while the host quits; it must not end the session twice.
    sessionUsed = false;
    platform.host.Quit();
}

void TarvexApp::Run(Task task) { platform.scheduler.Start(std::move(task)); }

double TarvexApp::Now() const { return platform.clock.Now(); }

std::string TarvexApp::NewSessionId() { return HexOf(platform.guids.NewGuid()); }

void TarvexApp::ClearMarkup() {
    lastMarks.reset();
    marksReply.clear();
    showMarkup = false;
}

void TarvexApp::DropImages() {
    photoBytes.reset();
    photoThumb.reset();
    lastPhoto.reset();
}

}  // namespace tarvex
