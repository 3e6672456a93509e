/*
 * Turns the form and headers of an ask into checked input, one small step per group of fields.
 * Each step either fills its part of the input or returns a refusal, and the first refusal ends
 * the chain, so a request with several faults reports just the earliest. The photo's bytes travel
 * by move: out of the form here, and back through ReturnPhoto when the caller is done.
 */
#include "handlers/AskInput.h"

#include "Form.h"
#include "Options.h"
#include "Text.h"
#include "handlers/Replies.h"
#include "store/Machines.h"

namespace tarvex::server {

namespace {

constexpr std::size_t MaxDeviceId = 200;

// Each step reads its fields into the input, or says why the request is refused.
using Step = std::optional<Refusal>;

Refusal Refuse(std::string text, const char* reason) { return {400, std::move(text), reason}; }

Step ReadSession(const Form& form, AskInput& input) {
    const std::string* session = form.Field("sessionId");
    if (!session || !IsSessionId(*session)) {
        return Refuse("The session identifier must be 32 lowercase hexadecimal digits.", Reason::BadSession);
    }
    input.sessionId = *session;
    return std::nullopt;
}

Step ReadText(const Form& form, const ServerOptions& options, AskInput& input) {
    const std::string* text = form.Field("text");
    if (!text) return std::nullopt;
    if (!IsValidUtf8(*text)) return Refuse("The question is not valid text (UTF-8).", Reason::BadText);
    // Counted in code points and before trimming, so outer spaces use up the limit: with a limit
    // of 5, two spaces and "abcd" make 6 and are refused, though 4 would remain.
    if (CountCodePoints(*text) > options.maxTextChars) {
        return Refuse("The question is too long (at most " + std::to_string(options.maxTextChars) + " characters).",
                      Reason::TextTooLong);
    }
    input.text = TrimText(*text);
    return std::nullopt;
}

Step ReadMachine(const Form& form, AskInput& input) {
    if (const std::string* name = form.Field("machineId")) {
        if (!IsValidUtf8(*name) || CountCodePoints(*name) > MaxMachineName) {
            return Refuse("The machine name is not valid (at most 100 characters).", Reason::BadMachine);
        }
        std::string trimmed = TrimText(*name);
        if (trimmed != "unknown") input.machineName = trimmed;
    }
    // No field, or "0", means no machine was picked and is accepted; other text must parse as an
    // id.
    const std::string* id = form.Field("historyMachineId");
    if (!id || *id == "0") return std::nullopt;
    input.historyMachineId = ParsePositiveId(*id);
    if (!input.historyMachineId) return Refuse("The machine number is not valid.", Reason::BadMachine);
    return std::nullopt;
}

Step ReadPhoto(Form& form, AskInput& input) {
    // A file part wins over a plain field of the same name. The pointer refers to the form's own
    // string, so the move below takes the bytes from there.
    auto file = form.files.find("photo");
    auto field = form.fields.find("photo");
    std::string* bytes = file != form.files.end()     ? &file->second.content
                         : field != form.fields.end() ? &field->second
                                                      : nullptr;
    if (!bytes) return std::nullopt;
    if (!LooksLikeJpeg(*bytes)) return Refuse("The photo must be a JPEG image.", Reason::BadPhoto);
    input.photo = std::move(*bytes);
    return std::nullopt;
}

Step ReadDevice(const HttpRequest& request, AskInput& input) {
    auto device = ReadDeviceId(request);
    if (!device) return Refuse("The device identity is not valid.", Reason::BadDevice);
    input.deviceId = *device;
    return std::nullopt;
}

}  // namespace

void ReturnPhoto(Form& form, std::string&& photo) {
    auto file = form.files.find("photo");
    // A photo that came as a plain field has no file entry; its bytes then stay with the caller.
    if (file != form.files.end()) file->second.content = std::move(photo);
}

std::optional<std::string> ReadDeviceId(const HttpRequest& request) {
    std::string device = request.headers.Get("X-Device-Id");
    // The limit is in bytes, unlike the text's: 200 bytes hold 100 two-byte letters.
    if (device.size() > MaxDeviceId || !IsValidUtf8(device) || HasControlCharacters(device)) return std::nullopt;
    return device;
}

CheckedAsk ReadAskInput(const HttpRequest& request, Form& form, const ServerOptions& options) {
    CheckedAsk checked;
    AskInput& input = checked.input;
    checked.refusal = ReadSession(form, input);
    if (!checked.refusal) checked.refusal = ReadText(form, options, input);
    if (!checked.refusal) checked.refusal = ReadMachine(form, input);
    if (!checked.refusal) checked.refusal = ReadPhoto(form, input);
    if (!checked.refusal) checked.refusal = ReadDevice(request, input);
    // Checked last, because it needs both the trimmed text and the photo: a question of spaces
    // alone counts as empty, while a photo without text is enough.
    if (!checked.refusal && input.text.empty() && !input.photo) {
        checked.refusal = Refuse("Ask a question or attach a photo.", Reason::EmptyQuestion);
    }
    return checked;
}

}  // namespace tarvex::server
