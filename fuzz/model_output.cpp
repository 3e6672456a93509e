// What a chat-completions engine sends back: the response body, then the
// model's own message, which is free text that should hold a JSON answer or,
// for a review, one verdict a line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/ChatFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto reply = tarvex::server::ReadChatResponse(body))
        (void)tarvex::server::ReadModelOutput(reply->content, true);
    (void)tarvex::server::ReadModelOutput(body, true);
    (void)tarvex::server::ReadModelOutput(body, false);
    (void)tarvex::server::ReadReviewVerdicts(body, 3);
    return 0;
}
