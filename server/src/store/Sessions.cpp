#include "store/Sessions.h"

#include <algorithm>

#include "db/Database.h"

namespace tarvex::server {

namespace {

void TouchSession(Connection& db, std::int64_t companyId, std::string_view sessionId,
                  const std::optional<std::string>& newImage, std::int64_t now) {
    // Most asks belong to a session that exists. An upsert would build the
    // whole row, image and all, once for the insert it tries and again for
    // the update it falls back to; a plain update builds it once.
    Statement update = db.Prepare(
        "UPDATE sessions SET last_active_utc = ?3, last_image = COALESCE(?4, last_image) "
        "WHERE company_id = ?1 AND session_id = ?2");
    update.Bind(1, companyId).Bind(2, sessionId).Bind(3, now);
    if (newImage) update.BindBlob(4, *newImage);
    update.Run();
    if (db.Changes() > 0) return;
    // A new session; the upsert still settles a race with another instance.
    Statement upsert = db.Prepare(
        "INSERT INTO sessions (company_id, session_id, last_active_utc, last_image) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (company_id, session_id) DO UPDATE SET last_active_utc = excluded.last_active_utc, "
        "last_image = COALESCE(excluded.last_image, sessions.last_image)");
    upsert.Bind(1, companyId).Bind(2, sessionId).Bind(3, now);
    if (newImage) upsert.BindBlob(4, *newImage);
    upsert.Run();
}

void DropOldExchanges(Connection& db, std::int64_t companyId, std::string_view sessionId) {
    Statement prune = db.Prepare(
        "DELETE FROM session_exchanges WHERE company_id = ?1 AND session_id = ?2 AND id NOT IN "
        "(SELECT id FROM session_exchanges WHERE company_id = ?1 AND session_id = ?2 ORDER BY id DESC LIMIT ?3)");
    prune.Bind(1, companyId).Bind(2, sessionId).Bind(3, std::int64_t{KeptExchanges}).Run();
}

}  // namespace

SessionContext LoadSession(Connection& db, std::int64_t companyId, std::string_view sessionId, bool withLastImage) {
    SessionContext context;
    Statement session = withLastImage
                            ? db.Prepare("SELECT last_image FROM sessions WHERE company_id = ?1 AND session_id = ?2")
                            : db.Prepare("SELECT NULL FROM sessions WHERE company_id = ?1 AND session_id = ?2");
    session.Bind(1, companyId).Bind(2, sessionId);
    if (!session.Step()) return context;
    context.lastImage = session.Blob(0);
    Statement exchanges = db.Prepare(
        "SELECT question, reply FROM session_exchanges WHERE company_id = ?1 AND session_id = ?2 ORDER BY id");
    exchanges.Bind(1, companyId).Bind(2, sessionId);
    while (exchanges.Step()) context.earlier.push_back({exchanges.Text(0), exchanges.Text(1)});
    return context;
}

void RecordExchange(Connection& db, std::int64_t companyId, std::string_view sessionId, const Exchange& exchange,
                    const std::optional<std::string>& newImage, std::int64_t now) {
    TouchSession(db, companyId, sessionId, newImage, now);
    Statement insert =
        db.Prepare("INSERT INTO session_exchanges (company_id, session_id, question, reply) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, companyId).Bind(2, sessionId).Bind(3, exchange.question).Bind(4, exchange.reply).Run();
    DropOldExchanges(db, companyId, sessionId);
}

bool EndSession(Connection& db, std::int64_t companyId, std::string_view sessionId) {
    Statement remove = db.Prepare("DELETE FROM sessions WHERE company_id = ?1 AND session_id = ?2");
    remove.Bind(1, companyId).Bind(2, sessionId).Run();
    return db.Changes() > 0;
}

int DeleteIdleSessions(Connection& db, std::int64_t now) {
    Statement remove = db.Prepare(
        "DELETE FROM sessions WHERE (company_id, session_id) IN "
        "(SELECT company_id, session_id FROM sessions WHERE last_active_utc < ?1 LIMIT ?2)");
    remove.Bind(1, now - SessionIdleSeconds).Bind(2, std::int64_t{DeletionBatch}).Run();
    return db.Changes();
}

int EndCompanySessions(Connection& db, std::int64_t companyId) {
    Statement remove = db.Prepare(
        "DELETE FROM sessions WHERE company_id = ?1 AND session_id IN "
        "(SELECT session_id FROM sessions WHERE company_id = ?1 LIMIT ?2)");
    remove.Bind(1, companyId).Bind(2, std::int64_t{DeletionBatch}).Run();
    return db.Changes();
}

}  // namespace tarvex::server
