/*
 * Chooses between the two stores by the scheme at the start of the location, compared exactly and
 * in lower case; other text is taken as an SQLite path.
 */
#include "db/Store.h"

#include "db/Database.h"
#include "db/PostgresStore.h"

namespace tarvex::server {

bool IsPostgresUrl(std::string_view location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> OpenStore(const std::string& location, int readers, double timeoutSeconds) {
    if (IsPostgresUrl(location)) return std::make_unique<PostgresStore>(location, readers, timeoutSeconds);
    return std::make_unique<Database>(location, readers, timeoutSeconds);
}

}  // namespace tarvex::server
