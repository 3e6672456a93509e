#pragma once

#include <vector>

#include "photo/PhotoReader.h"

namespace tarvex::server {

// The runs of seven-segment characters in an image whose print is dark on
// light, read segment by segment: the recognizer, taught on print, reads a
// display's separate bars as noise or as other letters. Each run is one
// word (digits, the letters such displays show, '-' and '.'), its box in
// the image's pixels; only runs of two characters or more with a digit.
std::vector<PhotoWord> ReadSegments(const GreyImage& image);

}  // namespace tarvex::server
