#include <httplib.h>

#include "Auth.h"
#include "Form.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"

namespace tarvex::server {

namespace {

using CompanyHandler = void (*)(Services&, const httplib::Request&, httplib::Response&, const Company&);
using FormHandler = void (*)(Services&, const httplib::Request&, const Form&, httplib::Response&, const Company&);

void RefuseAccess(AccessOutcome outcome, httplib::Response& response) {
    if (outcome == AccessOutcome::WrongKey) {
        SendRefusal(response, 401, "This app's key was not accepted by the service.", Reason::WrongKey);
    } else if (outcome == AccessOutcome::UpdateRequired) {
        SendRefusal(response, 426, "Please update the app: this version is no longer supported.",
                    Reason::UpdateRequired);
    }
}

// Every endpoint answers only a known company running a served app version.
httplib::Server::Handler ForCompany(Services& services, CompanyHandler handle) {
    return [&services, handle](const httplib::Request& request, httplib::Response& response) {
        Access access = CheckAccess(services.db, request, services.options.minAppVersion);
        if (!access.company) return RefuseAccess(access.outcome, response);
        handle(services, request, response, *access.company);
    };
}

// Reads a refused request's body without keeping it, so the connection is
// left at the start of the next request.
void Drain(const httplib::Request& request, const httplib::ContentReader& reader) {
    auto drop = [](const char*, std::size_t) { return true; };
    if (request.is_multipart_form_data()) {
        reader([](const httplib::MultipartFormData&) { return true; }, drop);
    } else {
        reader(drop);
    }
}

httplib::Server::HandlerWithContentReader ForCompanyWithForm(Services& services, FormHandler handle) {
    return [&services, handle](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
        Access access = CheckAccess(services.db, request, services.options.minAppVersion);
        if (!access.company) {
            Drain(request, reader);
            return RefuseAccess(access.outcome, response);
        }
        FormProblem problem;
        auto form = ReadForm(request, reader, response, services.options.maxBodyBytes, problem);
        if (!form) {
            if (problem.status == 413) return SendRefusal(response, 413, problem.text, Reason::TooLarge);
            return SendRefusal(response, 400, problem.text, Reason::BadForm);
        }
        handle(services, request, *form, response, *access.company);
    };
}

}  // namespace

void AddRoutes(httplib::Server& http, Services& services) {
    http.Get("/api/check", ForCompany(services, HandleCheck));
    http.Post("/api/ask", ForCompanyWithForm(services, HandleAsk));
    http.Get("/api/machines", ForCompany(services, HandleListMachines));
    http.Post("/api/machines", ForCompanyWithForm(services, HandleCreateMachine));
    http.Post("/api/agreement", ForCompanyWithForm(services, HandleAgreement));
    http.Post("/api/end", ForCompanyWithForm(services, HandleEnd));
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
