#include "store/Sessions.h"

#include <algorithm>

#include "db/Database.h"

namespace tarvex::server {

namespace {

// The session's last image, when a new one is about to replace it. On
// PostgreSQL the row is locked first, so the image read is the one that a
// concurrent ask of the session may just have put there, and it is not left
// behind unreferenced; SQLite's one writer has no such concurrent ask.
std::optional<std::int64_t> CurrentImage(Connection& db, std::int64_t companyId, std::string_view sessionId) {
    Statement query =
        db.Prepare(db.SqlDialect() == Dialect::Postgres
                       ? "SELECT image_id FROM sessions WHERE company_id = ?1 AND session_id = ?2 FOR UPDATE"
                       : "SELECT image_id FROM sessions WHERE company_id = ?1 AND session_id = ?2");
    query.Bind(1, companyId).Bind(2, sessionId);
    if (!query.Step() || query.IsNull(0)) return std::nullopt;
    return query.Int(0);
}

// False when the session did not exist, and another transaction created it
// before this one could: it is then the other's row to update.
bool TouchSession(Connection& db, std::int64_t companyId, std::string_view sessionId,
                  const std::optional<StoredImage>& newImage, std::int64_t now) {
    // Most asks belong to a session that exists: a plain update, which
    // writes only the session's small row. An image saved before images had
    // rows of their own goes once a new one replaces it.
    Statement update =
        newImage ? db.Prepare(
                       "UPDATE sessions SET last_active_utc = ?3, image_id = ?4, last_image = NULL "
                       "WHERE company_id = ?1 AND session_id = ?2")
                 : db.Prepare("UPDATE sessions SET last_active_utc = ?3 WHERE company_id = ?1 AND session_id = ?2");
    update.Bind(1, companyId).Bind(2, sessionId).Bind(3, now);
    if (newImage) update.Bind(4, newImage->id);
    update.Run();
    if (db.Changes() > 0) return true;
    // Overwriting the other's row here would lose its image unforgotten.
    Statement insert = db.Prepare(
        "INSERT INTO sessions (company_id, session_id, last_active_utc, image_id) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (company_id, session_id) DO NOTHING");
    insert.Bind(1, companyId).Bind(2, sessionId).Bind(3, now);
    if (newImage) {
        insert.Bind(4, newImage->id);
    } else {
        insert.BindOptional(4, std::nullopt);
    }
    insert.Run();
    return db.Changes() > 0;
}

void DropOldExchanges(Connection& db, std::int64_t companyId, std::string_view sessionId) {
    Statement prune = db.Prepare(
        "DELETE FROM session_exchanges WHERE company_id = ?1 AND session_id = ?2 AND id NOT IN "
        "(SELECT id FROM session_exchanges WHERE company_id = ?1 AND session_id = ?2 ORDER BY id DESC LIMIT ?3)");
    prune.Bind(1, companyId).Bind(2, sessionId).Bind(3, std::int64_t{KeptExchanges}).Run();
}

}  // namespace

std::optional<StoredImage> LastImageWithHash(Connection& db, std::int64_t companyId, std::string_view sessionId,
                                             std::string_view hash) {
    // The session's row is locked first, as for a replacement, so a
    // concurrent ask's image is seen once it is kept, and stays until this
    // transaction refers to it.
    std::optional<std::int64_t> id = CurrentImage(db, companyId, sessionId);
    if (!id) return std::nullopt;
    Statement query = db.Prepare("SELECT bytes FROM images WHERE id = ?1 AND hash = ?2");
    query.Bind(1, *id).BindBlob(2, hash);
    if (!query.Step()) return std::nullopt;
    StoredImage image{*id, query.Int(0)};
    query.Run();
    return image;
}

StoredImage AddSessionImage(Connection& db, std::int64_t companyId, std::string_view sessionId,
                            const StagedImage& image) {
    // SQLite's images are files written once each.
    if (db.SqlDialect() != Dialect::Postgres) return AddImage(db, image);
    if (std::optional<std::int64_t> current = CurrentImage(db, companyId, sessionId)) {
        if (auto rewritten = RewriteImage(db, *current, image, companyId, sessionId)) return *rewritten;
    }
    return AddImage(db, image);
}

SessionContext LoadSession(Connection& db, std::int64_t companyId, std::string_view sessionId, bool withLastImage) {
    SessionContext context;
    Statement session =
        withLastImage
            ? db.Prepare(
                  "SELECT s.image_id, i.bytes, i.hash, s.last_image FROM sessions s "
                  "LEFT JOIN images i ON i.id = s.image_id WHERE s.company_id = ?1 AND s.session_id = ?2")
            : db.Prepare(
                  "SELECT s.image_id, i.bytes, i.hash FROM sessions s LEFT JOIN images i ON i.id = s.image_id "
                  "WHERE s.company_id = ?1 AND s.session_id = ?2");
    session.Bind(1, companyId).Bind(2, sessionId);
    if (!session.Step()) return context;
    if (!session.IsNull(0)) {
        context.image = StoredImage{session.Int(0), session.Int(1)};
        context.imageHash = session.Blob(2);
    } else if (withLastImage && !session.IsNull(3)) {
        context.lastImage = ImageRow{"", "", session.Blob(3)};
    }
    session.Run();
    if (withLastImage && context.image) context.lastImage = FindImageRow(db, context.image->id);
    Statement exchanges = db.Prepare(
        "SELECT question, reply FROM session_exchanges WHERE company_id = ?1 AND session_id = ?2 ORDER BY id");
    exchanges.Bind(1, companyId).Bind(2, sessionId);
    while (exchanges.Step()) context.earlier.push_back({exchanges.Text(0), exchanges.Text(1)});
    return context;
}

void RecordExchange(Connection& db, std::int64_t companyId, std::string_view sessionId, const Exchange& exchange,
                    const std::optional<StoredImage>& newImage, std::int64_t now) {
    std::optional<std::int64_t> replaced;
    for (bool touched = false; !touched;) {
        if (newImage) replaced = CurrentImage(db, companyId, sessionId);
        touched = TouchSession(db, companyId, sessionId, newImage, now);
    }
    if (replaced && *replaced != newImage->id) ForgetImageIfUnused(db, *replaced);
    Statement insert =
        db.Prepare("INSERT INTO session_exchanges (company_id, session_id, question, reply) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, companyId).Bind(2, sessionId).Bind(3, exchange.question).Bind(4, exchange.reply).Run();
    DropOldExchanges(db, companyId, sessionId);
}

bool EndSession(Connection& db, std::int64_t companyId, std::string_view sessionId) {
    Statement remove = db.Prepare("DELETE FROM sessions WHERE company_id = ?1 AND session_id = ?2 RETURNING image_id");
    remove.Bind(1, companyId).Bind(2, sessionId);
    return DeleteWithImages(db, remove) > 0;
}

int DeleteIdleSessions(Connection& db, std::int64_t now) {
    Statement remove = db.Prepare(
        "DELETE FROM sessions WHERE (company_id, session_id) IN "
        "(SELECT company_id, session_id FROM sessions WHERE last_active_utc < ?1 LIMIT ?2) RETURNING image_id");
    remove.Bind(1, now - SessionIdleSeconds).Bind(2, std::int64_t{DeletionBatch});
    return DeleteWithImages(db, remove);
}

int EndCompanySessions(Connection& db, std::int64_t companyId) {
    Statement remove = db.Prepare(
        "DELETE FROM sessions WHERE company_id = ?1 AND session_id IN "
        "(SELECT session_id FROM sessions WHERE company_id = ?1 LIMIT ?2) RETURNING image_id");
    remove.Bind(1, companyId).Bind(2, std::int64_t{DeletionBatch});
    return DeleteWithImages(db, remove);
}

std::int64_t SessionImageBytes(Connection& db, std::int64_t companyId) {
    // A company has as many sessions as technicians at work within a day;
    // the sum reads their rows by the key's first column.
    Statement total = db.Prepare(
        "SELECT COALESCE(SUM(i.bytes), 0) FROM sessions s JOIN images i ON i.id = s.image_id "
        "WHERE s.company_id = ?1");
    total.Bind(1, companyId);
    return total.Step() ? total.Int(0) : 0;
}

}  // namespace tarvex::server
