#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/Message.h"

namespace tarvex::server {

struct Form;
struct ServerOptions;

// The checked fields of one question.
struct AskInput {
    std::string sessionId;
    std::string machineName;  // "machineId" of the form; empty for "unknown"
    std::optional<std::int64_t> historyMachineId;
    std::string text;                  // trimmed
    std::optional<std::string> photo;  // JPEG bytes
    std::string deviceId;
};

// Why a request cannot be answered: a text for the technician and a reason.
struct Refusal {
    int status = 400;
    std::string text;
    std::string reason;
};

// The fields of an ask request, or why it is refused; the input is complete
// only when there is no refusal.
struct CheckedAsk {
    AskInput input;
    std::optional<Refusal> refusal;
};

// Checks the form and headers of an ask request. The photo is moved out of
// the form: it may be megabytes.
CheckedAsk ReadAskInput(const HttpRequest& request, Form& form, const ServerOptions& options);
// Puts the photo's bytes back in the form's photo file once the ask is done
// with them: the server reuses that buffer for a later upload.
void ReturnPhoto(Form& form, std::string&& photo);

// The "X-Device-Id" header, checked: valid UTF-8 of at most 200 bytes.
std::optional<std::string> ReadDeviceId(const HttpRequest& request);

}  // namespace tarvex::server
