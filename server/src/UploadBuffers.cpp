#include "UploadBuffers.h"

#include <utility>

namespace tarvex::server {

std::string UploadBuffers::Take(std::size_t bytes) {
    std::string buffer;
    if (bytes >= SmallestKept) {
        std::lock_guard lock(mutex);
        auto best = buffers.end();
        for (auto it = buffers.begin(); it != buffers.end(); ++it) {
            if (it->capacity() >= bytes && (best == buffers.end() || it->capacity() < best->capacity())) best = it;
        }
        if (best != buffers.end()) {
            kept -= best->capacity();
            std::swap(*best, buffers.back());
            buffer = std::move(buffers.back());
            buffers.pop_back();
        }
    }
    // Rounded up, so uploads a few bytes apart (a photo and the next one
    // from the same camera) serve each other: kept to the byte, a slightly
    // larger one found no room in any kept buffer and grew one of its own.
    buffer.reserve(bytes < SmallestKept ? bytes : (bytes + SmallestKept - 1) / SmallestKept * SmallestKept);
    return buffer;
}

void UploadBuffers::Give(std::string buffer) {
    if (buffer.capacity() < SmallestKept) return;
    buffer.clear();
    std::lock_guard lock(mutex);
    if (kept + buffer.capacity() > limit) return;
    kept += buffer.capacity();
    buffers.push_back(std::move(buffer));
}

void UploadBuffers::Clear() {
    // Declared outside the locked block, so the memory is freed after the mutex is released.
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex);
        gone.swap(buffers);
        kept = 0;
    }
}

std::size_t UploadBuffers::KeptBytes() const {
    std::lock_guard lock(mutex);
    return kept;
}

}  // namespace tarvex::server
