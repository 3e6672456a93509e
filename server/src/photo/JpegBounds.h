#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvex::server {

// What decoding a JPEG will cost, read from its frame and first scan
// headers alone, before the decoder allocates anything.
struct JpegCost {
    int width = 0;
    int height = 0;
    // A progressive picture, or one whose first scan holds fewer components
    // than the frame, is decoded through buffers holding every coefficient
    // of the whole picture, whatever scale it is decoded at.
    bool wholeImageBuffers = false;
    std::size_t coefficientBytes = 0;  // of those buffers; 0 when there are none
};

// Nothing when the headers are missing, broken or name no frame size.
std::optional<JpegCost> JpegDecodingCost(std::string_view jpeg);

}  // namespace tarvex::server
