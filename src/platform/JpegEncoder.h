#pragma once

#include <optional>

#include "platform/Bytes.h"

namespace tarvex {

class Image;

// Encodes images as standard JPEG. An encoder may keep its working buffers
// between calls, so one is used from one thread at a time.
class JpegEncoder {
public:
    virtual ~JpegEncoder() = default;
    // quality on the usual 1 to 100 scale; none when the encoder failed.
    virtual std::optional<Bytes> Encode(const Image& image, int quality) = 0;
};

}  // namespace tarvex
