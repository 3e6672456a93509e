/*
 * Writes replies as JSON that must not be cached, refusals included.
 */
#include "handlers/Replies.h"

namespace tarvex::server {

void SendJson(HttpResponse& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.headers.Add("Cache-Control", "no-store");
    response.contentType = "application/json; charset=utf-8";
    // Invalid UTF-8 in a string becomes the replacement character; the library's default handler
    // would throw instead.
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SendRefusal(HttpResponse& response, int status, std::string_view text, std::string_view reason) {
    SendJson(response, status, {{"reply", text}, {"message", text}, {"reason", reason}});
}

}  // namespace tarvex::server
