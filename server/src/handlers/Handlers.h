#pragma once

#include "handlers/Services.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tarvex::server {

struct Company;
struct Form;

// Adds every endpoint; each first maps the app key to a company.
void AddRoutes(httplib::Server& http, Services& services);

// Fills in a body for answers the HTTP layer made itself (404, 413, a
// malformed request) so every error reads as a refusal.
void FillErrorBody(const Services& services, httplib::Response& response);

void HandleCheck(Services& services, const httplib::Request& request, httplib::Response& response,
                 const Company& company);
void HandleAsk(Services& services, const httplib::Request& request, const Form& form, httplib::Response& response,
               const Company& company);
void HandleListMachines(Services& services, const httplib::Request& request, httplib::Response& response,
                        const Company& company);
void HandleCreateMachine(Services& services, const httplib::Request& request, const Form& form,
                         httplib::Response& response, const Company& company);
void HandleAgreement(Services& services, const httplib::Request& request, const Form& form, httplib::Response& response,
                     const Company& company);
void HandleEnd(Services& services, const httplib::Request& request, const Form& form, httplib::Response& response,
               const Company& company);

}  // namespace tarvex::server
