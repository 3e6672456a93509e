#include "store/Images.h"

#include <algorithm>
#include <vector>

// Compiled into this file, so the program needs no library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarvex::server {

std::string ImageFingerprint(std::string_view bytes) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

StoredImage AddImage(Connection& db, const StagedImage& image) {
    Statement insert =
        db.Prepare("INSERT INTO images (name, file_key, hash, bytes, data) VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
    insert.Bind(1, image.name);
    if (image.key.empty()) {
        insert.BindOptional(2, std::nullopt);
        insert.BindBlob(5, image.rowBytes);
    } else {
        insert.BindBlob(2, image.key);
        insert.BindOptional(5, std::nullopt);
    }
    insert.BindBlob(3, image.hash).Bind(4, image.bytes);
    if (!insert.Step()) throw DatabaseError("the image's row was not added");
    StoredImage stored{insert.Int(0), image.bytes};
    insert.Run();
    return stored;
}

std::optional<StoredImage> FindImage(Connection& db, std::int64_t id) {
    Statement query = db.Prepare("SELECT bytes FROM images WHERE id = ?1");
    query.Bind(1, id);
    if (!query.Step()) return std::nullopt;
    return StoredImage{id, query.Int(0)};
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
