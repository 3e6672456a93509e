#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/Store.h"

namespace tarvex::server {

// An image sessions and history entries can refer to; one image may be both
// a session's last image and saved in history, and is kept once.
struct StoredImage {
    std::int64_t id = 0;
    std::int64_t bytes = 0;
};

// What tells a photo from the session's last one (StagedImage::hash): 128
// bits of XXH3, cheap enough to take of every upload. It is only ever
// compared with the image of the same session, so it needs no strength
// against a forger: a forger could only make their own photo count as their
// own earlier one.
std::string ImageFingerprint(std::string_view bytes);

// The row of an image staged for this transaction; the caller refers to it
// in the same transaction.
StoredImage AddImage(Connection& db, const StagedImage& image);
// PostgreSQL only: puts the staged image in place of image id when nothing
// but the session given refers to it (the caller holds the session's row
// locked): the image keeps its id. Nothing when something else refers to it.
std::optional<StoredImage> RewriteImage(Connection& db, std::int64_t id, const StagedImage& image,
                                        std::int64_t companyId, std::string_view sessionId);

// The image, while it is kept.
std::optional<StoredImage> FindImage(Connection& db, std::int64_t id);
// What Store::ImageBytes reads the image's bytes from.
std::optional<ImageRow> FindImageRow(Connection& db, std::int64_t id);

// Deletes the image when no session and no history entry refers to it any
// more; its file goes when the transaction commits.
void ForgetImageIfUnused(Connection& db, std::int64_t id);

// Runs a DELETE whose RETURNING gives the image_id of each row it deletes,
// then forgets those images unless something else refers to them. Returns
// the number of rows deleted.
int DeleteWithImages(Connection& db, Statement& remove);

// Deletes every image nothing refers to (rows deleted along with their
// company, a store changed by hand); reads every image's row, so it is
// not for a request. Returns the number deleted.
int ForgetUnusedImages(Connection& db);

}  // namespace tarvex::server
