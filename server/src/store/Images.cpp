#include "store/Images.h"

#include <algorithm>
#include <vector>

// Compiled into this file, so the program needs no library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarvex::server {

#if defined(__x86_64__)
void FingerprintAvx2(const void* bytes, std::size_t size, unsigned char* digest);  // ImagesAvx2.cpp
#endif

namespace {

// False where the processor lacks 256-bit vectors.
bool FingerprintWithVectors(std::string_view bytes, unsigned char* digest) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) FingerprintAvx2(bytes.data(), bytes.size(), digest);
    return avx2;
#else
    return false;
#endif
}

}  // namespace

std::string ImageFingerprint(std::string_view bytes) {
    XXH128_canonical_t canonical;
    if (!FingerprintWithVectors(bytes, canonical.digest)) {
        XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
    }
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

namespace {

// On PostgreSQL an image's bytes are rows of this size, each whole on its
// page with as much room again beside it (the table's fill factor): a
// replaced photo is rewritten in those rows, and each page sheds the old
// versions itself when next written. Kept as one large value, every
// replaced photo left its chunks dead until a vacuum took them back, which
// under a stream of new photos never came fast enough.
constexpr std::int64_t ChunkBytes = 3800;

std::int64_t ChunkCount(std::size_t bytes) { return (static_cast<std::int64_t>(bytes) + ChunkBytes - 1) / ChunkBytes; }

// The image's chunk rows from the first one not yet there.
void AddChunks(Connection& db, std::int64_t id, std::string_view bytes, std::int64_t from) {
    Statement insert = db.Prepare(
        "INSERT INTO image_chunks (image_id, seq, data) SELECT ?1, s, "
        "substring(CAST(?2 AS BYTEA) FROM s * CAST(?3 AS INTEGER) + 1 FOR CAST(?3 AS INTEGER)) "
        "FROM generate_series(CAST(?4 AS INTEGER), CAST(?5 AS INTEGER) - 1) AS s");
    insert.Bind(1, id).BindBlob(2, bytes).Bind(3, ChunkBytes).Bind(4, from).Bind(5, ChunkCount(bytes.size())).Run();
}

}  // namespace

StoredImage AddImage(Connection& db, const StagedImage& image) {
    // An SQLite image is a file, which the key opens; a PostgreSQL one is
    // in chunks.
    Statement insert =
        db.Prepare("INSERT INTO images (name, file_key, hash, bytes) VALUES (?1, ?2, ?3, ?4) RETURNING id");
    insert.Bind(1, image.name);
    if (image.key.empty()) {
        insert.BindOptional(2, std::nullopt);
    } else {
        insert.BindBlob(2, image.key);
    }
    insert.BindBlob(3, image.hash).Bind(4, image.bytes);
    if (!insert.Step()) throw DatabaseError("the image's row was not added");
    StoredImage stored{insert.Int(0), image.bytes};
    insert.Run();
    if (db.SqlDialect() == Dialect::Postgres) AddChunks(db, stored.id, image.rowBytes, 0);
    return stored;
}

std::optional<StoredImage> RewriteImage(Connection& db, std::int64_t id, const StagedImage& image,
                                        std::int64_t companyId, std::string_view sessionId) {
    // Saved in history, the image stays as it was: the new one is added.
    Statement claim = db.Prepare(
        "UPDATE images SET hash = ?2, bytes = ?3, data = NULL WHERE id = ?1 "
        "AND NOT EXISTS (SELECT 1 FROM history_items WHERE image_id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM sessions WHERE image_id = ?1 AND NOT (company_id = ?4 AND session_id = ?5))");
    claim.Bind(1, id).BindBlob(2, image.hash).Bind(3, image.bytes).Bind(4, companyId).Bind(5, sessionId).Run();
    if (db.Changes() == 0) return std::nullopt;
    std::int64_t chunks = ChunkCount(image.rowBytes.size());
    Statement rewrite = db.Prepare(
        "UPDATE image_chunks SET data = substring(CAST(?2 AS BYTEA) FROM seq * CAST(?3 AS INTEGER) + 1 "
        "FOR CAST(?3 AS INTEGER)) WHERE image_id = ?1 AND seq < ?4");
    rewrite.Bind(1, id).BindBlob(2, image.rowBytes).Bind(3, ChunkBytes).Bind(4, chunks).Run();
    std::int64_t rewritten = db.Changes();
    Statement surplus = db.Prepare("DELETE FROM image_chunks WHERE image_id = ?1 AND seq >= ?2");
    surplus.Bind(1, id).Bind(2, chunks).Run();
    AddChunks(db, id, image.rowBytes, rewritten);
    return StoredImage{id, image.bytes};
}

std::optional<StoredImage> FindImage(Connection& db, std::int64_t id) {
    Statement query = db.Prepare("SELECT bytes FROM images WHERE id = ?1");
    query.Bind(1, id);
    if (!query.Step()) return std::nullopt;
    return StoredImage{id, query.Int(0)};
}

std::optional<ImageRow> FindImageRow(Connection& db, std::int64_t id) {
    Statement query =
        db.Prepare(db.SqlDialect() == Dialect::Postgres
                       ? "SELECT name, file_key, COALESCE(data, (SELECT string_agg(c.data, ''::bytea ORDER BY c.seq) "
                         "FROM image_chunks c WHERE c.image_id = images.id)) FROM images WHERE id = ?1"
                       : "SELECT name, file_key, data FROM images WHERE id = ?1");
    query.Bind(1, id);
    if (!query.Step()) return std::nullopt;
    ImageRow row{query.Text(0), query.Blob(1), query.Blob(2)};
    query.Run();
    return row;
}

void ForgetImageIfUnused(Connection& db, std::int64_t id) {
    Statement remove = db.Prepare(
        "DELETE FROM images WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM sessions WHERE image_id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM history_items WHERE image_id = ?1) RETURNING name");
    remove.Bind(1, id);
    while (remove.Step()) db.DropImageAfterCommit(remove.Text(0));
}

int DeleteWithImages(Connection& db, Statement& remove) {
    std::vector<std::int64_t> images;
    int rows = 0;
    while (remove.Step()) {
        ++rows;
        if (!remove.IsNull(0)) images.push_back(remove.Int(0));
    }
    std::sort(images.begin(), images.end());
    images.erase(std::unique(images.begin(), images.end()), images.end());
    for (std::int64_t image : images) ForgetImageIfUnused(db, image);
    return rows;
}

int ForgetUnusedImages(Connection& db) {
    Statement remove = db.Prepare(
        "DELETE FROM images WHERE NOT EXISTS (SELECT 1 FROM sessions s WHERE s.image_id = images.id) "
        "AND NOT EXISTS (SELECT 1 FROM history_items h WHERE h.image_id = images.id) RETURNING name");
    int removed = 0;
    while (remove.Step()) {
        db.DropImageAfterCommit(remove.Text(0));
        ++removed;
    }
    return removed;
}

}  // namespace tarvex::server
