#include "platform/desktop/jpeg/TurboJpegEncoder.h"

#include <turbojpeg.h>

#include <algorithm>

#include "platform/Image.h"

namespace tarvex {

// 4:2:0 is what cameras and the web expect of a photo.
constexpr int Subsampling = TJSAMP_420;

TurboJpegEncoder::TurboJpegEncoder() : handle(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() {
    if (buffer) tjFree(buffer);
    if (handle) tjDestroy(handle);
}

std::optional<Bytes> TurboJpegEncoder::Encode(const Image& image, int quality) {
    if (!handle) {
        error = "the JPEG compressor could not be made";
        return std::nullopt;
    }
    if (image.Width() < 1 || image.Height() < 1) {
        error = "an empty image has no JPEG";
        return std::nullopt;
    }
    // The largest JPEG these pixels can give, so the encoder never has to
    // grow the buffer behind our back.
    const unsigned long needed = tjBufSize(image.Width(), image.Height(), Subsampling);
    if (needed > capacity) {
        if (buffer) tjFree(buffer);
        buffer = tjAlloc(static_cast<int>(needed));
        capacity = buffer ? needed : 0;
        if (!buffer) {
            error = "no memory for the JPEG";
            return std::nullopt;
        }
    }
    unsigned long size = capacity;
    // Rows run from the bottom up; the encoder reads them that way itself.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC;
    if (tjCompress2(handle, image.Bytes(), image.Width(), 0, image.Height(), TJPF_RGBA, &buffer, &size, Subsampling,
                    std::clamp(quality, 1, 100), flags) != 0) {
        error = tjGetErrorStr2(handle);
        return std::nullopt;
    }
    error.clear();
    return Bytes(buffer, buffer + size);
}

}  // namespace tarvex
