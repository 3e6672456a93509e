/*
 * Sends one question, with an optional photo, to /api/ask and reports how it goes. Ask builds the
 * form through BuildAsk, passes a progress text to onStatus in each frame until the transfer is
 * done, then decodes the body and ends with either onSuccess or onError. The request is sent once,
 * with no retry. Failures are logged, and so is a success whose body cannot be decoded.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "service/ServerClient.h"

namespace tarvex {
namespace {

std::string ProgressText(double progress, bool hasImage) {
    // NaN and values outside 0..1 come from a confused transport; read them
    // as "nothing sent yet" and "all sent".
    if (!(progress > 0.0)) progress = 0.0;
    // Upload complete but no answer yet: from here on the wait is for the server, so the wording
    // changes.
    if (progress >= 1.0) return hasImage ? "Analyzing image..." : "Waiting for answer...";
    if (!hasImage) return "Sending request...";
    // Truncated, not rounded: 0.999 shows as 99%, so the sending text does not claim 100% before
    // the upload is complete.
    const int percent = std::min(99, static_cast<int>(std::trunc(progress * 100.0)));
    return "Sending image... " + std::to_string(percent) + "%";
}

// A success without a usable reply still has to answer the technician.
ReplyDto UsableReply(std::optional<ReplyDto> record) {
    // A record with an empty reply is discarded whole, its marks and warning included, and the
    // apology stands alone.
    if (record && !record->reply.empty()) return std::move(*record);
    ReplyDto apology;
    apology.reply = std::string(ServerClient::Apology);
    return apology;
}

}  // namespace

WebRequest ServerClient::BuildAsk(const std::string& sessionId, const std::string& machineName, int historyMachineId,
                                  const std::string& text, const Bytes* photoJpg) const {
    WebRequest request = NewRequest(HttpMethod::Post, "/api/ask", AskTimeout);
    request.AddField("sessionId", sessionId);
    // The machineId field carries the name and is sent even when that is empty; historyMachineId
    // is left out unless it is positive.
    request.AddField("machineId", machineName.empty() ? "unknown" : machineName);
    if (historyMachineId > 0) request.AddField("historyMachineId", std::to_string(historyMachineId));
    request.AddField("text", text);
    if (photoJpg) request.AddFile("photo", std::string(photoJpg->begin(), photoJpg->end()), "photo.jpg", "image/jpeg");
    return request;
}

Task ServerClient::Ask(std::string sessionId, std::string machineName, int historyMachineId, std::string text,
                       SharedBytes photoJpg, std::function<void(std::string)> onStatus,
                       std::function<void(ReplyDto)> onSuccess, std::function<void(RequestFailure)> onError) {
    // Noted now because photoJpg is reset before the loop that needs to know.
    const bool hasImage = photoJpg != nullptr;
    // The form takes the one copy of the image the request needs.
    auto transfer = web.Send(BuildAsk(sessionId, machineName, historyMachineId, text, photoJpg.get()));
    // The form holds its own copy by now, so this gives up the coroutine's share of the image
    // instead of keeping it through the upload.
    photoJpg.reset();
    while (!transfer->Done()) {
        onStatus(ProgressText(transfer->UploadProgress(), hasImage));
        co_await NextFrame{};
    }
    onStatus("Receiving answer...");
    // Decoded before the outcome is known, because an error response can also carry a reply and a
    // reason for the caller.
    std::optional<ReplyDto> record = ReadReply(Body(*transfer));
    const std::string cause = Cause(*transfer, record.has_value());
    if (Succeeded(*transfer)) {
        // The technician gets the apology; the log keeps why.
        if (!record) LogFailure("POST /api/ask", *transfer, cause);
        onSuccess(UsableReply(std::move(record)));
        co_return;
    }
    LogFailure("POST /api/ask", *transfer, cause);
    // The transfer's own error text is the message unless the server sent a non-empty reply to
    // replace it.
    RequestFailure failure{transfer->Error(), transfer->Status(), {}, cause};
    if (record) {
        if (!record->reply.empty()) failure.message = std::move(record->reply);
        failure.reason = std::move(record->reason);
    }
    onError(std::move(failure));
}

}  // namespace tarvex
