#include <httplib.h>

#include "Auth.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"

namespace tarvex::server {

namespace {

using CompanyHandler = void (*)(Services&, const httplib::Request&, httplib::Response&, const Company&);

// Every endpoint answers only a known company running a served app version.
httplib::Server::Handler ForCompany(Services& services, CompanyHandler handle) {
    return [&services, handle](const httplib::Request& request, httplib::Response& response) {
        Access access = CheckAccess(services.db, request, services.options.minAppVersion);
        switch (access.outcome) {
            case AccessOutcome::WrongKey:
                SendRefusal(response, 401, "This app's key was not accepted by the service.", Reason::WrongKey);
                return;
            case AccessOutcome::UpdateRequired:
                SendRefusal(response, 426, "Please update the app: this version is no longer supported.",
                            Reason::UpdateRequired);
                return;
            case AccessOutcome::Allowed:
                handle(services, request, response, *access.company);
                return;
        }
    };
}

}  // namespace

void AddRoutes(httplib::Server& http, Services& services) {
    http.Get("/api/check", ForCompany(services, HandleCheck));
    http.Post("/api/ask", ForCompany(services, HandleAsk));
    http.Get("/api/machines", ForCompany(services, HandleListMachines));
    http.Post("/api/machines", ForCompany(services, HandleCreateMachine));
    http.Post("/api/agreement", ForCompany(services, HandleAgreement));
    http.Post("/api/end", ForCompany(services, HandleEnd));
}

void FillErrorBody(const Services& services, httplib::Response& response) {
    if (!response.body.empty()) return;
    switch (response.status) {
        case 404:
            SendRefusal(response, 404, "There is no such endpoint.", Reason::NotFound);
            return;
        case 413: {
            auto megabytes = std::to_string(services.options.maxBodyBytes / (1024 * 1024));
            SendRefusal(response, 413, "The request is too large (at most " + megabytes + " MB).", Reason::TooLarge);
            return;
        }
        case 500:
            SendRefusal(response, 500, "Something went wrong on the service. Please try again.", Reason::ServerError);
            return;
        default:
            if (response.status >= 400) {
                SendRefusal(response, response.status, "The request could not be read.", Reason::BadRequest);
            }
            return;
    }
}

}  // namespace tarvex::server
