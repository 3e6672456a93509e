#pragma once

namespace tarvex::server {

class Connection;

// Schema version this build writes (PRAGMA user_version).
int CurrentSchemaVersion();

// Applies every step above the file's version, each in its own transaction.
// Refuses a file written by a newer build.
void Migrate(Connection& db);

}  // namespace tarvex::server
