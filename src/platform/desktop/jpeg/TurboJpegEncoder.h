#pragma once

#include <cstddef>
#include <string>

#include "platform/JpegEncoder.h"

namespace tarvex {

// JPEG with libjpeg-turbo. The compressor and its output buffer are made
// once and reused, so encoding one capture after another allocates only the
// bytes it returns.
class TurboJpegEncoder final : public JpegEncoder {
public:
    TurboJpegEncoder();
    ~TurboJpegEncoder() override;
    TurboJpegEncoder(const TurboJpegEncoder&) = delete;
    TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

    std::optional<Bytes> Encode(const Image& image, int quality) override;

    // The encoder's last complaint; empty when the last call succeeded.
    const std::string& LastError() const { return error; }

private:
    void* handle = nullptr;
    unsigned char* buffer = nullptr;
    unsigned long capacity = 0;
    std::string error;
};

}  // namespace tarvex
