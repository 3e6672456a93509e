#include <algorithm>
#include <utility>

#include "app/SpokenText.h"
#include "app/TarvexApp.h"
#include "platform/Clock.h"

namespace tarvex {
namespace {

// How a failed question shows: the state of the status row it implies (none
// when the row stays as it is), the status line, and whether the log gets the
// error text. No response at all decides the row state by the network.
struct AskFailure {
    std::optional<ServerState> state;
    const char* status;
    bool logged;
};

AskFailure AskFailureFor(std::int64_t httpStatus, Reachability now) {
    switch (httpStatus) {
        case 0:
            return {TarvexApp::Unreachable(now), "Can't reach the server", false};
        case 401:
            return {ServerState::WrongKey, "Wrong app key", false};
        case 426:
            return {ServerState::UpdateRequired, "Update required", false};
        default:
            return {std::nullopt, "Error", true};
    }
}

}  // namespace

void TarvexApp::AddLog(std::string line) {
    log.push_front(std::move(line));
    if (log.size() > LogLines) log.pop_back();
    convScroll = {};
}

void TarvexApp::SendButton() {
    if (dictating) {
        RequestSend();
    } else {
        Run(Send());
    }
}

void TarvexApp::RequestSend() {
    sendNow = true;
    stopRequestedTime = Now();
    StopListening();
}

Task TarvexApp::Send() {
    if (busy || !HasSomethingToSend()) co_return;
    sessionUsed = true;
    busy = true;
    // The answer needs the room an on-screen keyboard takes; typed keys go on
    // to the box for the next question.
    HideKeyboard();
    const std::string sent = message;
    // The bytes are shared, not copied: the image stays attached until the answer.
    const SharedBytes sentBytes = photoBytes;
    const bool sentPhoto = sentBytes != nullptr;
    const bool text = HasContent(message);
    std::string said = "YOU: " + (text ? message : std::string());
    if (sentPhoto) said += text ? " [image]" : "[image]";
    // A question sent again after it failed is still the one question.
    if (log.empty() || log.front() != said) AddLog(std::move(said));
    message.clear();
    const int historyMachine = history ? machineId : 0;
    // The awaited routine is made in its own statement: GCC 12 destroys
    // temporaries of a co_await expression twice.
    Task ask = server.Ask(
        sessionId, std::string(ServerClient::NoMachine), historyMachine, sent, sentBytes,
        [this](std::string text) { status = std::move(text); },
        [this, sentBytes](ReplyDto record) {
            // A capture while the question was out replaced the attachment with new bytes.
            const bool gone = sentBytes && photoBytes != sentBytes;
            OnReply(std::move(record), sentBytes != nullptr, gone);
        },
        [this, sent](RequestFailure failure) { OnAskFailed(sent, failure); });
    co_await ask;
    busy = false;
}

void TarvexApp::OnReply(ReplyDto record, bool sentPhoto, bool sentImageGone) {
    serverState = ServerState::Connected;
    warning = record.warning;
    status = record.historySaved ? "Answer received - saved to " + machineName : "Answer received";
    AddLog("AI: " + record.reply);
    lastAnswer = record.reply;
    Speak(record.reply);
    SayIfSilent();
    if (sentPhoto && sentImageGone) return;
    if (sentPhoto) KeepSentImage();
    if (!record.marks.empty() && lastPhoto) {
        lastMarks = std::move(record.marks);
        markupScroll = {};
        marksReply = record.reply;
        showMarkup = true;
    }
}

void TarvexApp::KeepSentImage() {
    // One owner at a time: the thumbnail itself becomes the last image.
    lastPhoto = std::move(photoThumb);
    photoBytes.reset();
    lastMarks.reset();
    marksReply.clear();
}

void TarvexApp::OnAskFailed(const std::string& sent, const RequestFailure& request) {
    // The question goes back into the draft and the image stays attached, so
    // a second Send repeats it.
    message = sent;
    const AskFailure failure = AskFailureFor(request.status, platform.network.Current());
    const std::string because = request.status == 0 && !request.cause.empty() ? " - " + request.cause : "";
    // A failure of the connection is the connection's to clear once a check gets through.
    if (failure.state) {
        serverState = *failure.state;
        SetConnectionStatus(failure.status + because);
    } else {
        status = failure.status;
    }
    if (failure.logged) AddLog("ERROR: " + request.message + (request.cause.empty() ? "" : " - " + request.cause));
}

void TarvexApp::ScrollConversation(float pages) {
    const float page = std::max(convRect.height, 3 * look.rowH);
    convScroll.y = std::max(0.0f, convScroll.y + pages * 0.7f * page);
}

}  // namespace tarvex
