/*
 * Declares one function per endpoint, each filling the response it is handed. The parameters show
 * what must be settled before the call: a Company means the app key was already matched to one,
 * and a Form means the endpoint takes fields from the body. The signatures must match the handler
 * pointer types of the route table.
 */
#pragma once

#include "handlers/Services.h"
#include "http/Message.h"

namespace tarvex::server {

struct Company;
struct Form;

// Needs no app key.
void HandleHealth(Services& services, const HttpRequest& request, HttpResponse& response);
void HandlePair(Services& services, const HttpRequest& request, HttpResponse& response);
void HandleCheck(Services& services, const HttpRequest& request, HttpResponse& response, const Company& company);
void HandleAsk(Services& services, const HttpRequest& request, Form& form, HttpResponse& response,
               const Company& company);
void HandleListMachines(Services& services, const HttpRequest& request, HttpResponse& response, const Company& company);
void HandleCreateMachine(Services& services, const HttpRequest& request, Form& form, HttpResponse& response,
                         const Company& company);
void HandleAgreement(Services& services, const HttpRequest& request, Form& form, HttpResponse& response,
                     const Company& company);
void HandleEnd(Services& services, const HttpRequest& request, Form& form, HttpResponse& response,
               const Company& company);

}  // namespace tarvex::server
