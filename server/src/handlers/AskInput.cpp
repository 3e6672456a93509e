#include "handlers/AskInput.h"

#include "Form.h"
#include "Options.h"
#include "Text.h"
#include "handlers/Replies.h"
#include "store/Machines.h"

namespace tarvex::server {

namespace {

constexpr std::size_t MaxDeviceId = 200;

bool Refuse(Refusal& refusal, std::string text, const char* reason) {
    refusal = {400, std::move(text), reason};
    return false;
}

bool ReadSession(Form& form, AskInput& input, Refusal& refusal) {
    const std::string* session = form.Field("sessionId");
    if (!session || !IsSessionId(*session)) {
        return Refuse(refusal, "The session identifier must be 32 lowercase hexadecimal digits.", Reason::BadSession);
    }
    input.sessionId = *session;
    return true;
}

bool ReadText(Form& form, const ServerOptions& options, AskInput& input, Refusal& refusal) {
    const std::string* text = form.Field("text");
    if (!text) return true;
    if (!IsValidUtf8(*text)) return Refuse(refusal, "The question is not valid text (UTF-8).", Reason::BadText);
    if (CountCodePoints(*text) > options.maxTextChars) {
        return Refuse(refusal,
                      "The question is too long (at most " + std::to_string(options.maxTextChars) + " characters).",
                      Reason::TextTooLong);
    }
    input.text = TrimText(*text);
    return true;
}

bool ReadMachine(Form& form, AskInput& input, Refusal& refusal) {
    if (const std::string* name = form.Field("machineId")) {
        if (!IsValidUtf8(*name) || CountCodePoints(*name) > MaxMachineName) {
            return Refuse(refusal, "The machine name is not valid (at most 100 characters).", Reason::BadMachine);
        }
        std::string trimmed = TrimText(*name);
        if (trimmed != "unknown") input.machineName = trimmed;
    }
    const std::string* id = form.Field("historyMachineId");
    if (!id || *id == "0") return true;
    input.historyMachineId = ParsePositiveId(*id);
    if (!input.historyMachineId) return Refuse(refusal, "The machine number is not valid.", Reason::BadMachine);
    return true;
}

// Moves the photo out of the form: it may be megabytes.
bool ReadPhoto(Form& form, AskInput& input, Refusal& refusal) {
    auto file = form.files.find("photo");
    auto field = form.fields.find("photo");
    std::string* bytes = file != form.files.end()     ? &file->second.content
                         : field != form.fields.end() ? &field->second
                                                      : nullptr;
    if (!bytes) return true;
    if (!LooksLikeJpeg(*bytes)) return Refuse(refusal, "The photo must be a JPEG image.", Reason::BadPhoto);
    input.photo = std::move(*bytes);
    return true;
}

bool ReadDevice(const HttpRequest& request, AskInput& input, Refusal& refusal) {
    auto device = ReadDeviceId(request);
    if (!device) return Refuse(refusal, "The device identity is not valid.", Reason::BadDevice);
    input.deviceId = *device;
    return true;
}

}  // namespace

std::optional<std::string> ReadDeviceId(const HttpRequest& request) {
    std::string device = request.headers.Get("X-Device-Id");
    if (device.size() > MaxDeviceId || !IsValidUtf8(device) || HasControlCharacters(device)) return std::nullopt;
    return device;
}

std::optional<AskInput> ReadAskInput(const HttpRequest& request, Form& form, const ServerOptions& options,
                                     Refusal& refusal) {
    AskInput input;
    bool ok = ReadSession(form, input, refusal) && ReadText(form, options, input, refusal) &&
              ReadMachine(form, input, refusal) && ReadPhoto(form, input, refusal) &&
              ReadDevice(request, input, refusal);
    if (ok && input.text.empty() && !input.photo) {
        ok = Refuse(refusal, "Ask a question or attach a photo.", Reason::EmptyQuestion);
    }
    return ok ? std::optional<AskInput>(std::move(input)) : std::nullopt;
}

}  // namespace tarvex::server
