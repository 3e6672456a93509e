#include "handlers/Handlers.h"
#include "handlers/Replies.h"
#include "store/Companies.h"

namespace tarvex::server {

void HandleCheck(Services&, const HttpRequest&, HttpResponse& response, const Company& company) {
    nlohmann::json body = {{"company", company.name}, {"warning", company.warning}, {"history", company.history}};
    // Absent and empty differ for the app: only a set version is named.
    if (company.termsVersion) body["termsVersion"] = *company.termsVersion;
    SendJson(response, 200, body);
}

}  // namespace tarvex::server
