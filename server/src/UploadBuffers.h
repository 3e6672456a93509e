#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tarvex::server {

// Room for uploads, kept from one request to the next. Uploads of a
// megabyte are read on every network thread; from the general heap, each
// thread's heap kept its own high-water mark of them, and together those
// came to twice the body budget. Lent from here, the same buffers serve
// every thread, so what uploads hold stays near what the budget grants.
class UploadBuffers {
public:
    // Keeps at most keptBytes of buffers between requests.
    explicit UploadBuffers(std::size_t keptBytes) : limit(keptBytes) {}
    UploadBuffers(const UploadBuffers&) = delete;
    UploadBuffers& operator=(const UploadBuffers&) = delete;

    // An empty buffer with room for bytes: the smallest kept one that has
    // it, else a new one. Below SmallestKept, always a new one.
    std::string Take(std::size_t bytes);
    // Keeps the buffer for a later Take, emptied, while the kept ones stay
    // within the limit; else it is let go.
    void Give(std::string buffer);
    // Lets every kept buffer go, for the heap to hand back.
    void Clear();
    std::size_t KeptBytes() const;

    // Smaller buffers cost the heap little and are not worth a lock.
    static constexpr std::size_t SmallestKept = 64 * 1024;

private:
    mutable std::mutex mutex;
    std::size_t limit;
    std::size_t kept = 0;
    std::vector<std::string> buffers;
};

}  // namespace tarvex::server
