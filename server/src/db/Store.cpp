/*
 * Chooses the store from the form of its location, and sorts store errors into a few fixed words,
 * by SQLite result code first and then by message text.
 */
#include "db/Store.h"

#include <sqlite3.h>

#include "db/Database.h"
#include "db/PostgresStore.h"

namespace tarvex::server {

bool IsPostgresUrl(std::string_view location) {
    // Searching back from position 0 can match only at the start.
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

const char* StoreErrorKind(const DatabaseError& error) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY. Code 0 falls through to the text.
    switch (error.Code() & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "busy";
        case SQLITE_FULL:
            return "full";
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return "permission";
        default:
            break;
    }
    // PostgreSQL's and the files' own faults, by what they say.
    const std::string_view text = error.what();
    auto says = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    // The first match wins, so "connection timed out" is a timeout, not unreachable.
    if (says("timeout") || says("timed out")) return "timeout";
    if (says("permission denied") || says("Permission denied") || says("read-only")) return "permission";
    if (says("No space left") || says("could not extend") || says("disk full")) return "full";
    if (says("could not connect") || says("connection") || says("server closed")) return "unreachable";
    return "other";
}

std::unique_ptr<Store> OpenStore(const std::string& location, int readers, double timeoutSeconds) {
    // Here readers sizes the whole pool, which serves writes too.
    if (IsPostgresUrl(location)) return std::make_unique<PostgresStore>(location, readers, timeoutSeconds);
    return std::make_unique<Database>(location, readers, timeoutSeconds);
}

}  // namespace tarvex::server
