#pragma once

#include <string>
#include <variant>

#include "platform/Image.h"

namespace tarvex {

// Reads a JPEG or PNG file (told apart by its first bytes, not its name) into
// an image, row 0 at the bottom. Either the image or the reason it could not
// be read, as one sentence.
std::variant<ImagePtr, std::string> ReadImageFile(const std::string& path);

}  // namespace tarvex
