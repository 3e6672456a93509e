#include "db/Migrations.h"

#include <array>
#include <string>

#include "db/Database.h"

namespace tarvex::server {

namespace {

// Step N brings the schema from version N-1 to N and ends by recording N.
// Steps are never edited once released: a change is a new step.
constexpr std::array Steps = {
    R"sql(
CREATE TABLE companies (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE,
    key_hash BLOB NOT NULL UNIQUE,
    history INTEGER NOT NULL DEFAULT 0,
    history_off_utc INTEGER,
    warning TEXT NOT NULL DEFAULT '',
    terms_version TEXT,
    created_utc INTEGER NOT NULL
);
CREATE TABLE machines (
    id INTEGER PRIMARY KEY,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL,
    created_utc INTEGER NOT NULL,
    last_used_utc INTEGER,
    UNIQUE (company_id, name_key)
);
CREATE TABLE history_items (
    id INTEGER PRIMARY KEY,
    machine_id INTEGER NOT NULL REFERENCES machines(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    created_utc INTEGER NOT NULL,
    question TEXT NOT NULL,
    reply TEXT NOT NULL,
    image BLOB
);
CREATE INDEX history_items_by_machine ON history_items(machine_id);
CREATE TABLE sessions (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    last_active_utc INTEGER NOT NULL,
    last_image BLOB,
    PRIMARY KEY (company_id, session_id)
);
CREATE INDEX sessions_by_activity ON sessions(last_active_utc);
CREATE TABLE session_exchanges (
    id INTEGER PRIMARY KEY,
    company_id INTEGER NOT NULL,
    session_id TEXT NOT NULL,
    question TEXT NOT NULL,
    reply TEXT NOT NULL,
    FOREIGN KEY (company_id, session_id) REFERENCES sessions(company_id, session_id) ON DELETE CASCADE
);
CREATE INDEX session_exchanges_by_session ON session_exchanges(company_id, session_id);
CREATE TABLE agreements (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    version TEXT NOT NULL,
    accepted_utc INTEGER NOT NULL,
    PRIMARY KEY (company_id, device_id, version)
);
CREATE TABLE device_usage (
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    day TEXT NOT NULL,
    questions INTEGER NOT NULL DEFAULT 0,
    engine_units INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (company_id, device_id, day)
);
PRAGMA user_version = 1;
)sql",
    // Running totals, so no ask counts or sums over a history.
    R"sql(
ALTER TABLE companies ADD COLUMN history_image_bytes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE machines ADD COLUMN items INTEGER NOT NULL DEFAULT 0;
UPDATE machines SET items = (SELECT COUNT(*) FROM history_items h WHERE h.machine_id = machines.id);
UPDATE companies SET history_image_bytes = (SELECT COALESCE(SUM(length(h.image)), 0) FROM history_items h
    JOIN machines m ON m.id = h.machine_id WHERE m.company_id = companies.id);
PRAGMA user_version = 2;
)sql",
    // Images by reference: the bytes are in a file of the image's own (see
    // ImageFiles) and its row holds the file's name and key. Images saved
    // before stay in last_image and history_items.image.
    R"sql(
CREATE TABLE images (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    file_key BLOB,
    hash BLOB,
    bytes INTEGER NOT NULL,
    data BLOB
);
ALTER TABLE sessions ADD COLUMN image_id INTEGER REFERENCES images(id);
ALTER TABLE history_items ADD COLUMN image_id INTEGER REFERENCES images(id);
CREATE INDEX sessions_by_image ON sessions(image_id) WHERE image_id IS NOT NULL;
CREATE INDEX history_items_by_image ON history_items(image_id) WHERE image_id IS NOT NULL;
PRAGMA user_version = 3;
)sql",
    // The words of each saved question, so a machine's earlier exchanges can
    // be recalled by what was asked. The machine is a column of its own, so
    // a search stays within one machine's rows however large the history
    // grows. Nothing but the index is stored: the rows stay the one copy,
    // and their triggers keep the index in step with every way a row goes.
    R"sql(
CREATE VIRTUAL TABLE history_search USING fts5(question, machine, content = '', tokenize = 'porter unicode61');
INSERT INTO history_search (rowid, question, machine) SELECT id, question, 'm' || machine_id FROM history_items;
CREATE TRIGGER history_search_added AFTER INSERT ON history_items BEGIN
    INSERT INTO history_search (rowid, question, machine) VALUES (new.id, new.question, 'm' || new.machine_id);
END;
CREATE TRIGGER history_search_removed AFTER DELETE ON history_items BEGIN
    INSERT INTO history_search (history_search, rowid, question, machine)
        VALUES ('delete', old.id, old.question, 'm' || old.machine_id);
END;
CREATE TRIGGER history_search_changed AFTER UPDATE OF question, machine_id ON history_items BEGIN
    INSERT INTO history_search (history_search, rowid, question, machine)
        VALUES ('delete', old.id, old.question, 'm' || old.machine_id);
    INSERT INTO history_search (rowid, question, machine) VALUES (new.id, new.question, 'm' || new.machine_id);
END;
PRAGMA user_version = 4;
)sql",
    // Phones and browsers get keys of their own through one-time pairing
    // links; both are kept only as hashes, like the company's key.
    R"sql(
CREATE TABLE device_keys (
    key_hash BLOB PRIMARY KEY,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    created_utc INTEGER NOT NULL
);
CREATE TABLE pairing_links (
    token_hash BLOB PRIMARY KEY,
    company_id INTEGER NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    expires_utc INTEGER NOT NULL,
    used_utc INTEGER
);
PRAGMA user_version = 5;
)sql",
};

int FileVersion(Connection& db) {
    Statement query = db.Prepare("PRAGMA user_version");
    return query.Step() ? static_cast<int>(query.Int(0)) : 0;
}

void CheckNotNewer(int version) {
    if (version > CurrentSchemaVersion()) {
        throw DatabaseError("the database has schema version " + std::to_string(version) +
                            ", newer than this build knows (" + std::to_string(CurrentSchemaVersion()) + ")");
    }
}

// Reads the version inside the write transaction, so two processes opening a
// fresh file at once do not both apply the same step.
bool ApplyNextStep(Connection& db) {
    db.Exec("BEGIN IMMEDIATE");
    try {
        int version = FileVersion(db);
        CheckNotNewer(version);
        bool more = version < CurrentSchemaVersion();
        if (more) db.Exec(Steps[static_cast<std::size_t>(version)]);
        db.Exec("COMMIT");
        return more;
    } catch (...) {
        db.Rollback();
        throw;
    }
}

}  // namespace

int CurrentSchemaVersion() { return static_cast<int>(Steps.size()); }

void Migrate(Connection& db) {
    CheckNotNewer(FileVersion(db));
    while (ApplyNextStep(db)) {
    }
}

}  // namespace tarvex::server
