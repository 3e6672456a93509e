#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/SpokenText.h"
#include "app/TarvexApp.h"
#include "device/VoiceInput.h"
#include "platform/Clock.h"
#include "platform/DiagnosticLog.h"
#include "platform/Permissions.h"
#include "platform/SpeechRecognizerPlatform.h"

namespace tarvex {
namespace {

// After the Send button stopped the recognizer, its last words get this long.
constexpr double SendWait = 1.5;
constexpr double RestartDelay = 0.1;
// A busy recognizer needs longer to let go of the turn it is finishing.
constexpr double BusyRestartDelay = 0.4;

constexpr std::string_view NoMicrophone = "No microphone found - type your question, or connect one.";

enum class SpokenCommand { None, TakeImage, NewSession, ShowMarkup, Send };

constexpr std::pair<std::string_view, SpokenCommand> SpokenCommands[] = {
    {"take image", SpokenCommand::TakeImage},
    {"take an image", SpokenCommand::TakeImage},
    {"take photo", SpokenCommand::TakeImage},
    {"take a photo", SpokenCommand::TakeImage},
    {"take picture", SpokenCommand::TakeImage},
    {"take a picture", SpokenCommand::TakeImage},
    {"new session", SpokenCommand::NewSession},
    {"show markup", SpokenCommand::ShowMarkup},
    {"show me", SpokenCommand::ShowMarkup},
    {"last image", SpokenCommand::ShowMarkup},
    {"send", SpokenCommand::Send},
};

SpokenCommand CommandFor(std::string_view command) {
    for (const auto& [phrase, action] : SpokenCommands)
        if (phrase == command) return action;
    return SpokenCommand::None;
}

// Where the last "send" of the heard text begins, in any letter case. Only the
// ASCII letters lower-case to these four letters, so this is the same place
// the lower-cased text has it, counted in the heard text's own bytes.
std::size_t LastSendAt(std::string_view heard) {
    constexpr std::string_view Word = "send";
    for (std::size_t at = heard.size(); at >= Word.size(); --at) {
        const std::size_t from = at - Word.size();
        bool same = true;
        for (std::size_t i = 0; i < Word.size() && same; ++i) same = (heard[from + i] | 0x20) == Word[i];
        if (same) return from;
    }
    return heard.size();
}

}  // namespace

void TarvexApp::StartTalking() {
    CloseKeyboard();
    StopSpeaking();
    dictating = true;
    ++dictationRound;
    sendNow = false;
    stopRequestedTime = -1;
    lastHeardTime = Now();
    lastPartialSeen.clear();
    heardThisRound = false;
    status = "Listening...";
    if (Listen()) return;
    // The microphone permission was missing; its request has been raised.
    dictating = false;
    status = "Allow the microphone, then tap Talk again";
}

void TarvexApp::TalkButton() {
    if (!dictating) StartTalking();
}

void TarvexApp::EndDictation() {
    if (dictating) StopListening();
    dictating = false;
    sendNow = false;
    stopRequestedTime = -1;
}

void TarvexApp::StopTalking() {
    EndDictation();
    status =
        HasSomethingToSend() ? "Tap Send, Talk to add more, or Clear to start over" : "Didn't hear anything - tap Talk";
}

void TarvexApp::ClearMessage() {
    EndDictation();
    message.clear();
    CloseKeyboard();
    status = "Cleared - tap Talk to say it again";
}

// Words that arrive after dictation ended (the recognizer hands over its last
// words after a stop) still act and are added; only the send and the next
// turn are left out.
void TarvexApp::OnHeard(std::optional<std::string> text) {
    const bool blank = !text || !HasContent(*text);
    if (!blank && TakeHeard(*text)) return;
    if (!dictating) return;
    if (sendNow) {
        SendHeard();
    } else if (blank) {
        OnTurnWithoutText();
    } else {
        status = "Listening...";
        Listen();
    }
}

// True when a spoken command took over and the turn needs nothing more.
bool TarvexApp::TakeHeard(const std::string& text) {
    lastHeardTime = Now();
    heardThisRound = true;
    if (NamingMachine()) {
        EndDictation();
        NameMachineAsHeard(text);
        status = "Save keeps the name; Talk says it again";
        return true;
    }
    const std::string command = CommandText(text);
    switch (CommandFor(command)) {
        case SpokenCommand::TakeImage:
            EndDictation();
            OpenCamera();
            return true;
        case SpokenCommand::NewSession:
            EndDictation();
            NewSession();
            return true;
        case SpokenCommand::ShowMarkup:
            EndDictation();
            if (lastPhoto) showMarkup = true;
            return true;
        case SpokenCommand::Send:
            sendNow = true;
            return false;
        case SpokenCommand::None:
            break;
    }
    AddDictation(text, command);
    return false;
}

// Dictated text goes in as heard; "... send" at the end sends what came before it.
void TarvexApp::AddDictation(const std::string& text, const std::string& command) {
    std::string add = text;
    if (command.ends_with(" send")) {
        add = std::string(TrimWhiteSpace(std::string_view(text).substr(0, LastSendAt(text))));
        sendNow = true;
    }
    message = HasContent(message) ? message + " " + add : std::move(add);
}

void TarvexApp::SendHeard() {
    EndDictation();
    if (HasSomethingToSend()) {
        Run(Send());
        return;
    }
    status = "Didn't hear anything";
    AddLog("AI: I didn't hear anything. Tap Talk and try again.");
}

// Silence and the recognizer's passing client and busy errors keep dictation
// going; anything else ends it.
void TarvexApp::OnTurnWithoutText() {
    const std::int32_t code = voice->LastErrorCode();
    if (voice->LastWasSilence() || code == SpeechRecognizerErrors::RecognizerBusy ||
        code == SpeechRecognizerErrors::Client) {
        status = "Listening...";
        Run(RestartListening(code == SpeechRecognizerErrors::RecognizerBusy ? BusyRestartDelay : RestartDelay));
        return;
    }
    EndDictation();
    if (code == SpeechRecognizerErrors::Audio) {
        status = "No microphone";
        AddLog("AI: " + std::string(NoMicrophone));
        platform.log.Warning("Talk: no microphone found");
        return;
    }
    status = "Voice error";
    AddLog("AI: " + voice->LastError() + " Tap Talk and try again.");
}

// Never cancelled: a restart does nothing when it wakes after its dictation
// ended (even if another one began since) or once a send was asked for.
Task TarvexApp::RestartListening(double delay) {
    const std::uint64_t round = dictationRound;
    co_await Delay{delay};
    if (dictating && dictationRound == round && !sendNow) Listen();
}

bool TarvexApp::Listen() {
    return voice && voice->StartListening([this](const std::optional<std::string>& text) { OnHeard(text); });
}

void TarvexApp::DictationStep() {
    if (!dictating) return;
    const double now = Now();
    TrackPartial(now);
    if (!sendNow) {
        CheckQuiet(now);
        return;
    }
    if (stopRequestedTime > 0 && now - stopRequestedTime > SendWait) {
        EndDictation();
        if (HasSomethingToSend()) Run(Send());
    }
}

void TarvexApp::TrackPartial(double now) {
    const std::string& partial = voice->Partial();
    if (partial == lastPartialSeen) return;
    lastPartialSeen = partial;
    lastHeardTime = now;
    if (!partial.empty()) heardThisRound = true;
}

// A partial transcript on show means the technician is still talking, so the
// quiet stop waits for it to clear; only the long time-out overrides it.
void TarvexApp::CheckQuiet(double now) {
    const double quiet = now - lastHeardTime;
    const bool quietStop = heardThisRound && quiet > QuietStop && voice->Partial().empty();
    if (quiet > ListenTimeout || quietStop) StopTalking();
}

void TarvexApp::AskPermissions() {
    std::vector<std::string> missing;
    for (std::string_view name : {CameraPermission, RecordAudioPermission})
        if (!platform.permissions.HasPermission(name)) missing.emplace_back(name);
    // One request, so the platform can ask for both in a single prompt.
    if (!missing.empty()) platform.permissions.RequestPermissions(missing);
}

bool TarvexApp::HasSomethingToSend() const { return HasContent(message) || photoBytes != nullptr; }

}  // namespace tarvex
