#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Store.h"
#include "store/Images.h"

namespace tarvex::server {

// One question and its answer.
struct Exchange {
    std::string question;
    std::string reply;
};

// What a session remembers so a follow-up question has context. Sessions are
// per company: the same identifier from two companies names two sessions.
struct SessionContext {
    std::vector<Exchange> earlier;      // oldest first
    std::optional<StoredImage> image;   // the last image, unless none was sent (or it predates images of their own)
    std::string imageHash;              // its StagedImage::hash
    std::optional<ImageRow> lastImage;  // where the last image's bytes are, when asked for
};

// Exchanges a session keeps; older ones are dropped as new ones arrive.
constexpr int KeptExchanges = 8;

// A session nobody asked anything in for this long is deleted.
constexpr std::int64_t SessionIdleSeconds = 24 * 60 * 60;

// Where the last image is, only when withLastImage: a store that keeps the
// bytes in the row reads megabytes for it.
SessionContext LoadSession(Connection& db, std::int64_t companyId, std::string_view sessionId, bool withLastImage);

// The row of a new image for the session, to refer to in the same
// transaction: on PostgreSQL the session's last image rewritten when nothing
// else refers to it (see RewriteImage), else a new one.
StoredImage AddSessionImage(Connection& db, std::int64_t companyId, std::string_view sessionId,
                            const StagedImage& image);

// The session's last image, when it is the one with this StagedImage::hash.
// Read in the transaction that keeps an ask: a concurrent ask of the session
// may have stored the same photo since the ask was prepared.
std::optional<StoredImage> LastImageWithHash(Connection& db, std::int64_t companyId, std::string_view sessionId,
                                             std::string_view hash);

// Adds an exchange, creating the session on its first one; a new image
// becomes the last one, and the one it replaces is forgotten unless history
// keeps it. Without a new image no image is touched.
void RecordExchange(Connection& db, std::int64_t companyId, std::string_view sessionId, const Exchange& exchange,
                    const std::optional<StoredImage>& newImage, std::int64_t now);

// Deletes the session with its exchanges and image; false when there was none.
bool EndSession(Connection& db, std::int64_t companyId, std::string_view sessionId);

// The bytes of the images the company's sessions hold now; one also saved
// to history counts too.
std::int64_t SessionImageBytes(Connection& db, std::int64_t companyId);

// Rows a deletion of many removes in one transaction at most, so an ask
// waits at most for one batch of it.
constexpr int DeletionBatch = 64;

// Deletes at most DeletionBatch of the sessions idle since before now minus
// SessionIdleSeconds; returns how many. Run it until it returns 0.
int DeleteIdleSessions(Connection& db, std::int64_t now);

// Ends at most DeletionBatch of the company's sessions, as EndSession does;
// returns how many. Run it until it returns 0.
int EndCompanySessions(Connection& db, std::int64_t companyId);

}  // namespace tarvex::server
