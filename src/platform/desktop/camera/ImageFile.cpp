/*
 * Loads a picture file into memory, picks a decoder by the leading bytes and decodes to RGBA. Both
 * decoders read the header first and hold the size against the same pixel limit before the image
 * is allocated, then write straight into its pixels. The failures they detect come back as a
 * sentence in place of the image.
 */
#include "platform/desktop/camera/ImageFile.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace tarvex {
namespace {

// Camera pictures stay far below this; anything larger is not worth the memory.
constexpr long MaxPixels = 100'000'000;

using Result = std::variant<ImagePtr, std::string>;

Result DecodeJpeg(const std::vector<unsigned char>& bytes, const std::string& path) {
    // Destroyed on every return, but only after the decoder's error text has been copied into the
    // result.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) return std::string("Cannot start the JPEG decoder.");
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) !=
            0 ||
        width < 1 || height < 1)
        return path + " is not a readable JPEG image.";
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than an int holds.
    if (static_cast<long>(width) * height > MaxPixels)
        return path + " is too large (" + std::to_string(width) + "x" + std::to_string(height) + ").";
    auto image = std::make_unique<Image>(width, height);
    auto* out = reinterpret_cast<unsigned char*>(image->Pixels().data());
    // The pitch of 0 means rows packed without gaps.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), out, width, 0, height, TJPF_RGBA, TJFLAG_BOTTOMUP) != 0)
        return path + " is not a readable JPEG image (" + tjGetErrorStr2(handle.get()) + ").";
    return image;
}

Result DecodePng(const std::vector<unsigned char>& bytes, const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // Once this succeeds libpng holds memory for the picture, so a return before the final read
    // has to free it.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return path + " is not a readable PNG image.";
    }
    // Makes libpng deliver four bytes per pixel whatever the file holds. The row stride is
    // computed from it, so it must be set first.
    png.format = PNG_FORMAT_RGBA;
    const auto width = static_cast<int>(png.width);
    const auto height = static_cast<int>(png.height);
    if (width < 1 || height < 1 || static_cast<long>(width) * height > MaxPixels) {
        png_image_free(&png);
        return path + " has an unusable size.";
    }
    auto image = std::make_unique<Image>(width, height);
    // A negative stride writes the file's top row last, so row 0 ends up at the bottom.
    const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
    if (!png_image_finish_read(&png, nullptr, image->Pixels().data(), stride, nullptr)) {
        png_image_free(&png);
        return path + " is not a readable PNG image.";
    }
    return image;
}

}  // namespace

Result ReadImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "Cannot read the image " + path + ".";
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr unsigned char JpegStart[] = {0xff, 0xd8, 0xff};
    static constexpr unsigned char PngStart[] = {0x89, 'P', 'N', 'G'};
    // The size tests keep the comparison from reading past a very short file, which falls through
    // to the last message.
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), JpegStart, 3) == 0) return DecodeJpeg(bytes, path);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), PngStart, 4) == 0) return DecodePng(bytes, path);
    return path + " is neither a JPEG nor a PNG image.";
}

}  // namespace tarvex
