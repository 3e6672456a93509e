#include "handlers/Replies.h"

#include <httplib.h>

namespace tarvex::server {

void SendJson(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

void SendRefusal(httplib::Response& response, int status, std::string_view text, std::string_view reason) {
    SendJson(response, status, {{"reply", text}, {"message", text}, {"reason", reason}});
}

}  // namespace tarvex::server
