#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Agreement.h"
#include "app/GlassesPhrases.h"
#include "app/SpokenText.h"
#include "app/TarvexApp.h"
#include "device/CameraCapture.h"
#include "platform/DiagnosticLog.h"
#include "platform/GlassesVoice.h"
#include "ui/Look.h"

namespace tarvex {
namespace {

// The name the glasses' service knows the controller by, and its entry points.
constexpr std::string_view GlassesObjectName = "TarvexApp";
constexpr std::string_view CommandEntry = "OnGlassesCommand";
constexpr std::string_view DictationEntry = "OnGlassesCommandDictation";
constexpr std::string_view DictationErrorEntry = "OnGlassesCommandDictationError";
constexpr std::string_view UnavailableEntry = "OnGlassesCommandsUnavailable";

constexpr std::string_view SelectPrefix = "select ";

// The whole rest as a decimal number: digits only, after one optional sign.
std::optional<long long> WholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The position a "select ..." phrase names, from 0; none when it names none.
std::optional<long long> SpokenPosition(std::string_view rest) {
    for (std::size_t i = 0; i < TarvexApp::NumberWords.size(); ++i)
        if (rest == TarvexApp::NumberWords[i]) return static_cast<long long>(i);
    if (auto n = WholeNumber(rest)) return *n - 1;
    return std::nullopt;
}

// A key that tells two phrase lists apart whatever their phrases hold.
std::string KeyOf(const std::vector<std::string>& commands) {
    std::string key;
    for (const std::string& c : commands) key += std::to_string(c.size()) + ':' + c;
    return key;
}

}  // namespace

void TarvexApp::StartGlassesBridge() { platform.glasses.Start(GlassesObjectName, CommandEntry); }

// The screens in the order the router tries them; the first that shows decides.
std::vector<std::string> TarvexApp::GlassesButtons() const {
    if (showAgreement) return {L(Agreement::AgreeButton)};
    if (showSafety) return {L(Agreement::UnderstandButton)};
    if (PickingMachine()) return PickMachineButtons();
    if (CameraOpen()) return {L("Capture"), L("Zoom out"), L("Zoom in"), L("Cancel")};
    if (showMarkup && lastPhoto) {
        std::vector<std::string> labels{L("Talk"), L("Back")};
        if (const std::string read = ReadAloudLabel(); !read.empty()) labels.push_back(L(read));
        return labels;
    }
    return MainGlassesButtons();
}

// The main screen's labels follow its controls' conditions, not their busy
// or dictating captions.
std::vector<std::string> TarvexApp::MainGlassesButtons() const {
    std::vector<std::string> labels;
    if (serverState != ServerState::Checking && serverState != ServerState::Connected) labels.push_back(L("Try again"));
    labels.push_back(L("Talk"));
    if (HasContent(message) && !busy) labels.push_back(L("Clear"));
    labels.push_back(photoBytes ? L("Retake image") : L("Take image"));
    labels.push_back(L("Send"));
    if (lastPhoto) labels.push_back(L("Last image"));
    if (history && serverState == ServerState::Connected) labels.push_back(L("Change machine"));
    labels.push_back(L("New session"));
    labels.push_back(CloseConfirming() ? L("Confirm close") : L("Close app"));
    if (const std::string read = ReadAloudLabel(); !read.empty()) labels.push_back(L(read));
    return labels;
}

// The machines the picker's list offers by name, which a clear match alone may choose.
std::vector<std::string> TarvexApp::GlassesNames() const {
    std::vector<std::string> names;
    if (showAgreement || showSafety || !PickingMachine() || newMachineMode) return names;
    for (const MachineDto& machine : PageMachines()) names.push_back(machine.name);
    return names;
}

std::vector<std::string> TarvexApp::CurrentGlassesCommands() const {
    std::vector<std::string> commands = GlassesButtons();
    const std::size_t labels = commands.size();
    for (std::size_t i = 0; i < labels && i < NumberWords.size(); ++i)
        commands.push_back("Select " + std::string(NumberWords[i]));
    if (!CameraOpen()) {
        commands.push_back("Scroll down");
        commands.push_back("Scroll up");
    }
    return commands;
}

// Runs every frame, after the phrases of this frame were dispatched, so a
// screen a command opened is offered in the same frame. An unchanged list is
// offered again now and then in case the service lost it.
void TarvexApp::UpdateGlassesCommands() {
    GlassesOffer offer{.phrases = CurrentGlassesCommands(), .names = GlassesNames(), .positions = {}, .elsewhere = {}};
    const std::vector<std::string> labels = GlassesButtons();
    for (std::size_t i = 0; i < labels.size() && i < NumberWords.size(); ++i)
        if (std::find(offer.names.begin(), offer.names.end(), labels[i]) != offer.names.end())
            offer.positions.push_back("Select " + std::string(NumberWords[i]));
    std::string key = KeyOf(offer.phrases) + '|' + KeyOf(offer.names) + '|' + KeyOf(offer.positions);
    const double now = Now();
    if (key == glassesCommandsKey && now - glassesCommandsSentAt < GlassesCommandsResend) return;
    if (!offer.names.empty())
        for (std::string_view phrase : EveryGlassesPhrase)
            if (std::find(offer.phrases.begin(), offer.phrases.end(), phrase) == offer.phrases.end())
                offer.elsewhere.emplace_back(phrase);
    platform.glasses.Offer(offer);
    glassesCommandsKey = std::move(key);
    glassesCommandsSentAt = now;
    if (std::exchange(closeOfferPending, false) && CloseConfirming()) closeAskedAt = now;
}

void TarvexApp::OnGlassesCommand(std::string_view command) {
    RunGlassesCommand(LowerInvariant(TrimWhiteSpace(command)), true);
}

// A label chosen by its position is run as if spoken, once: a label that
// itself reads "select ..." (a machine may be named so) must not choose again.
void TarvexApp::RunGlassesCommand(const std::string& command, bool byPosition) {
    if (byPosition && command.starts_with(SelectPrefix)) {
        const auto position = SpokenPosition(TrimWhiteSpace(std::string_view(command).substr(SelectPrefix.size())));
        const std::vector<std::string> labels = GlassesButtons();
        if (position && *position >= 0 && static_cast<std::size_t>(*position) < labels.size())
            RunGlassesCommand(LowerInvariant(TrimWhiteSpace(labels[static_cast<std::size_t>(*position)])), false);
        return;
    }
    if (PickingMachine() && !showAgreement && !showSafety) {
        OnPickMachineCommand(command);
        return;
    }
    RunGlassesPhrase(command);
}

void TarvexApp::RunGlassesPhrase(const std::string& phrase) {
    struct Row {
        std::string_view phrase;
        bool (*allowed)(const TarvexApp&);
        void (*action)(TarvexApp&);
    };
    static constexpr Row Rows[] = {
        {"talk", [](const TarvexApp&) { return true; },
         [](TarvexApp& a) {
             a.showMarkup = false;
             if (!a.dictating) a.StartTalking();
         }},
        {"send", [](const TarvexApp& a) { return !a.busy && !a.showSafety; }, [](TarvexApp& a) { a.SendButton(); }},
        {"clear", [](const TarvexApp& a) { return !a.busy; }, [](TarvexApp& a) { a.ClearMessage(); }},
        {"take image", [](const TarvexApp& a) { return !a.showSafety; }, [](TarvexApp& a) { a.OpenCamera(); }},
        {"retake image", [](const TarvexApp& a) { return !a.showSafety; }, [](TarvexApp& a) { a.OpenCamera(); }},
        {"capture", [](const TarvexApp& a) { return a.CameraOpen(); }, [](TarvexApp& a) { a.Capture(); }},
        {"zoom in", [](const TarvexApp& a) { return a.CameraOpen(); }, [](TarvexApp& a) { a.cam->ZoomIn(); }},
        {"zoom out", [](const TarvexApp& a) { return a.CameraOpen(); }, [](TarvexApp& a) { a.cam->ZoomOut(); }},
        {"cancel", [](const TarvexApp& a) { return a.CameraOpen(); }, [](TarvexApp& a) { a.cam->Close(); }},
        {"last image", [](const TarvexApp& a) { return a.lastPhoto != nullptr; },
         [](TarvexApp& a) { a.showMarkup = true; }},
        {"back", [](const TarvexApp&) { return true; }, [](TarvexApp& a) { a.showMarkup = false; }},
        {"scroll down", [](const TarvexApp&) { return true; }, [](TarvexApp& a) { a.ScrollConversation(+1); }},
        {"scroll up", [](const TarvexApp&) { return true; }, [](TarvexApp& a) { a.ScrollConversation(-1); }},
        {"new session", [](const TarvexApp& a) { return !a.busy && !a.showSafety; },
         [](TarvexApp& a) {
             a.EndDictation();
             a.NewSession();
         }},
        {"change machine",
         [](const TarvexApp& a) {
             return a.history && a.serverState == ServerState::Connected && !a.showSafety && !a.showAgreement &&
                    !a.CameraOpen();
         },
         [](TarvexApp& a) { a.ChangeMachine(); }},
        {"try again", [](const TarvexApp&) { return true; }, [](TarvexApp& a) { a.TryAgain(); }},
        // Both close phrases press the one button, whose second press within
        // its window confirms.
        {"close app", [](const TarvexApp& a) { return !a.showSafety && !a.showAgreement; },
         [](TarvexApp& a) { a.CloseAppButton(true); }},
        {"confirm close", [](const TarvexApp& a) { return !a.showSafety && !a.showAgreement; },
         [](TarvexApp& a) { a.CloseAppButton(true); }},
        {"i agree", [](const TarvexApp& a) { return a.showAgreement; }, [](TarvexApp& a) { a.AcceptAgreement(); }},
        {"stop", [](const TarvexApp& a) { return a.ReadingAloud(); }, [](TarvexApp& a) { a.StopSpeaking(); }},
        {"repeat", [](const TarvexApp& a) { return a.CanRepeat(); }, [](TarvexApp& a) { a.RepeatAnswer(); }},
        {"i understand", [](const TarvexApp& a) { return a.showSafety && !a.showAgreement; },
         [](TarvexApp& a) { a.DismissSafety(); }},
    };
    for (const Row& row : Rows) {
        if (row.phrase != phrase) continue;
        if (row.allowed(*this)) row.action(*this);
        return;
    }
}

void TarvexApp::OnGlassesCommandDictation(std::string_view text) {
    const std::string_view heard = TrimWhiteSpace(text);
    if (heard.empty()) {
        status = "Didn't hear anything";
        return;
    }
    if (NamingMachine()) {
        NameMachineAsHeard(heard);
        return;
    }
    message = HasContent(message) ? message + " " + std::string(heard) : std::string(heard);
    status = "Say Send, Talk to add more, or Clear to start over";
}

void TarvexApp::OnGlassesCommandDictationError(std::string_view) {
    status = "Dictation didn't work - say Talk and try again";
}

// Said in the log as well as the status row: the status changes soon, and
// the technician must learn that speaking does nothing.
void TarvexApp::OnGlassesCommandsUnavailable(std::string_view reason) {
    voiceCommandsDown = reason;
    status = "Voice commands cannot listen: " + voiceCommandsDown;
    LogVoiceCommandsDown();
    platform.log.Warning("Glasses voice commands cannot listen: " + voiceCommandsDown);
}

// Each new session's log says it again: the service tells only once, often
// while the terms show, and a new session starts an empty log.
void TarvexApp::LogVoiceCommandsDown() {
    if (!voiceCommandsDown.empty())
        AddLog("AI: Voice commands cannot listen (" + voiceCommandsDown + ") - use the buttons.");
}

// The service's calls wait in its adapter until this frame takes them, so
// they reach the app on the main thread between frames and GUI events.
void TarvexApp::TakeGlassesMessages() {
    for (const GlassesMessage& m : platform.glasses.TakeMessages()) {
        if (m.method == CommandEntry) {
            OnGlassesCommand(m.argument);
        } else if (m.method == DictationEntry) {
            OnGlassesCommandDictation(m.argument);
        } else if (m.method == DictationErrorEntry) {
            OnGlassesCommandDictationError(m.argument);
        } else if (m.method == UnavailableEntry) {
            OnGlassesCommandsUnavailable(m.argument);
        } else {
            platform.log.Warning("Glasses called an unknown entry point: " + m.method);
        }
    }
}

}  // namespace tarvex
