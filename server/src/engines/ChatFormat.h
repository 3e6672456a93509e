#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/AnswerEngine.h"

namespace tarvex::server {

// The body of a chat-completions request for the question: the service's
// instructions, the session's earlier exchanges as turns, and the question
// with its image as a data: URL. The image's base64 is written while the
// request is, a piece at a time, so no encoded copy of a photo is held; the
// request refers to the question's image and lives no longer than it.
struct ChatRequest {
    std::string head;        // up to the image's base64, or the whole request
    std::string_view image;  // the bytes whose base64 follows head
    std::string tail;

    std::size_t Size() const;
    // Hands the request to write in order; false as soon as write is.
    bool WriteTo(const std::function<bool(const char*, std::size_t)>& write) const;
};
ChatRequest MakeChatRequest(const Question& question, const std::string& model);

// The base64 of bytes, 4 characters for each 3 bytes and padded, written to
// out, which has room for Base64Size(bytes.size()) characters; no NUL.
constexpr std::size_t Base64Size(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }
void EncodeBase64(std::string_view bytes, char* out);

struct ChatReply {
    std::string content;  // the model's message text
    std::int64_t tokens = 0;
};
// The first choice's message of a chat-completions answer, or nothing when
// the body is not one.
std::optional<ChatReply> ReadChatResponse(std::string_view body);

// The fixed safety rubric a model reviews its own answer by; the review
// request's system message is this text.
extern const char* const ReviewRubric;
// A request for the model's review of the sentences of its answer, numbered.
ChatRequest MakeReviewRequest(const std::vector<std::string>& sentences, const std::string& model);
// The verdicts of a review, one per sentence, true for unsafe: exactly one
// line "N: SAFE" or "N: UNSAFE" for each, numbered in order, and nothing
// else but blank lines and spaces. Nothing for any other text.
std::optional<std::vector<bool>> ReadReviewVerdicts(std::string_view content, std::size_t sentences);

// Turns the model's message into an answer. The message should be a JSON
// object with reply and marks; a code fence or prose around it is cut away,
// marks given as fractions are scaled, and anything that is not JSON becomes
// the reply as it stands. Marks are dropped when there is no image.
Answer ReadModelOutput(std::string_view content, bool hasImage);

}  // namespace tarvex::server
