#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/JpegEncoder.h"

namespace tarvex {

// Encodes an image as a short text naming its size and the quality, so a
// test can see what was encoded without decoding anything.
class FakeJpegEncoder final : public JpegEncoder {
public:
    std::optional<Bytes> Encode(const Image& image, int quality) override {
        encoded.push_back(&image);
        qualities.push_back(quality);
        if (fail) return std::nullopt;
        const std::string text = "jpeg " + std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " q" +
                                 std::to_string(quality);
        return Bytes(text.begin(), text.end());
    }

    std::vector<const Image*> encoded;
    std::vector<int> qualities;
    bool fail = false;
};

}  // namespace tarvex
