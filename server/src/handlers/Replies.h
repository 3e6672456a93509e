/*
 * Names the reason codes that go out with refusals and declares the functions that fill a
 * response, one from a JSON body and one for refusals. A code does not fix the HTTP status:
 * callers choose both, and one code can go out under several statuses.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "http/Message.h"

namespace tarvex::server {

// Machine-readable reasons of refused requests.
namespace Reason {
constexpr const char* BadRequest = "bad_request";
constexpr const char* BadForm = "bad_form";
constexpr const char* BadSession = "bad_session";
constexpr const char* BadText = "bad_text";
constexpr const char* TextTooLong = "text_too_long";
constexpr const char* EmptyQuestion = "empty_question";
constexpr const char* BadPhoto = "bad_photo";
constexpr const char* BadMachine = "bad_machine";
constexpr const char* BadName = "bad_name";
constexpr const char* BadDevice = "bad_device";
constexpr const char* NoVersion = "no_version";
constexpr const char* BadVersion = "bad_version";
constexpr const char* NoHistory = "no_history";
// Goes out with 401 when a key is not accepted and with 429 when one address sent too many unknown
// keys; only the status tells them apart.
constexpr const char* WrongKey = "wrong_key";
constexpr const char* UpdateRequired = "update_required";
constexpr const char* TooLarge = "too_large";
constexpr const char* TooSlow = "too_slow";
constexpr const char* NotFound = "not_found";
constexpr const char* EngineUnavailable = "engine_unavailable";
constexpr const char* ServerError = "server_error";
constexpr const char* StorageUnavailable = "storage_unavailable";
constexpr const char* Busy = "busy";
constexpr const char* NoRoom = "no_room";
// Covers a malformed pairing token, refused with 400 before the store is asked, and a well-formed
// one the store does not know, refused with 404.
constexpr const char* PairingUnknown = "pairing_unknown";
constexpr const char* PairingUsed = "pairing_used";
constexpr const char* PairingExpired = "pairing_expired";
}  // namespace Reason

void SendJson(HttpResponse& response, int status, const nlohmann::json& body);

// A refusal in the shape every answer record reads: the text under both
// "reply" (ask) and "message" (machines, agreement), and the reason.
void SendRefusal(HttpResponse& response, int status, std::string_view text, std::string_view reason);

}  // namespace tarvex::server
