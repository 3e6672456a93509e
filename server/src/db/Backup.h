#pragma once

#include <ostream>
#include <string>

namespace tarvex::server {

// Writes a consistent copy of a live SQLite store to file, which must not
// exist yet. The copy is one read of the store: with the write-ahead log,
// the service's writes go on meanwhile. The copy is synced and checked
// before this returns; out says what it holds. Throws DatabaseError.
void BackUpSqlite(const std::string& db, const std::string& file, std::ostream& out);

// Puts the backup file in place of the store db, after checking it. Refused
// while a service or an admin command has db open. Throws DatabaseError.
void RestoreSqlite(const std::string& file, const std::string& db, std::ostream& out);

}  // namespace tarvex::server
