/*
 * Writes small two-coloured pictures to a scratch directory and reads them back through the image
 * reader and the camera source, checking orientation, size and rotation. The fixture owns the
 * directory, and its writers return the path of a finished file for the tests to open. Opening a
 * source yields either the source or a sentence describing the problem, so the tests check which
 * alternative is held before using it. The remaining tests cover the JPEG encoder, the case of no
 * capture device and the parsing of rotations.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include "platform/Image.h"
#include "platform/desktop/camera/CameraOptions.h"
#include "platform/desktop/camera/ImageFile.h"
#include "platform/desktop/camera/V4l2Camera.h"
#include "platform/desktop/jpeg/TurboJpegEncoder.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// Red at the top, blue at the bottom: a picture whose way up can be seen.
ImagePtr TopRedBottomBlue(int w, int h) {
    // Row 0 is the bottom row, so low y values get blue: with a height of 40, rows 0 to 19 are
    // blue and 20 to 39 red.
    auto image = std::make_unique<Image>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->SetPixel(x, y, y < h / 2 ? Rgba8{0, 0, 255, 255} : Rgba8{255, 0, 0, 255});
    return image;
}

// JPEG is lossy, so colours that went through it are compared with a tolerance per channel; alpha
// is left out.
bool Near(Rgba8 a, Rgba8 b, int by = 12) {
    return std::abs(a.r - b.r) <= by && std::abs(a.g - b.g) <= by && std::abs(a.b - b.b) <= by;
}

class CameraFiles : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time out of each other's
    // directories, which the destructor deletes whole.
    CameraFiles() : dir(fs::temp_directory_path() / ("tarvex-camera-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
    }
    ~CameraFiles() override { fs::remove_all(dir); }

    std::string WriteJpeg(const Image& image, const std::string& name) {
        TurboJpegEncoder encoder;
        const auto bytes = encoder.Encode(image, 90);
        EXPECT_TRUE(bytes) << encoder.LastError();
        const std::string path = (dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller can open the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        return path;
    }
    // Written top row first, as PNG files are.
    std::string WritePng(const Image& image, const std::string& name) {
        png_image png;
        // libpng expects the unused fields of this struct, its opaque pointer among them, to be
        // null before the call.
        std::memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(image.Width());
        png.height = static_cast<png_uint_32>(image.Height());
        png.format = PNG_FORMAT_RGBA;
        const std::string path = (dir / name).string();
        // A negative stride tells libpng that the buffer holds the bottom row first. At 64 pixels
        // of RGBA it is -256, so the last row in memory becomes the first in the file.
        const auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
        EXPECT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.Bytes(), stride, nullptr));
        return path;
    }
    std::string WriteText(const std::string& name) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "not a picture\n";
        return path;
    }

    fs::path dir;
};

TEST_F(CameraFiles, JpegAndPngKeepTheirWayUp) {
    const ImagePtr picture = TopRedBottomBlue(64, 40);
    for (const std::string& path : {WriteJpeg(*picture, "p.jpg"), WritePng(*picture, "p.png")}) {
        SCOPED_TRACE(path);
        auto read = ReadImageFile(path);
        ASSERT_TRUE(std::holds_alternative<ImagePtr>(read)) << std::get<std::string>(read);
        const Image& image = *std::get<ImagePtr>(read);
        EXPECT_EQ(image.Width(), 64);
        EXPECT_EQ(image.Height(), 40);
        // With 40 rows the colours meet at row 20; rows 2 and 37 lie far enough from that edge for
        // JPEG blur not to reach them.
        EXPECT_TRUE(Near(image.Pixel(10, 2), {0, 0, 255, 255})) << "row 0 is the bottom";
        EXPECT_TRUE(Near(image.Pixel(10, 37), {255, 0, 0, 255}));
    }
}

TEST_F(CameraFiles, JpegEncoderReusesItselfAcrossSizes) {
    TurboJpegEncoder encoder;
    // The size grows and then shrinks on one encoder, so state left from the 400 pixel picture
    // would show in the 48 pixel one.
    for (int side : {32, 400, 48}) {
        const ImagePtr picture = TopRedBottomBlue(side, side);
        const auto bytes = encoder.Encode(*picture, 82);
        ASSERT_TRUE(bytes);
        ASSERT_GE(bytes->size(), 4u);
        // A complete JPEG stream starts with the marker FF D8 and ends with FF D9, so leftover
        // bytes after a smaller picture would fail the last two checks.
        EXPECT_EQ((*bytes)[0], 0xff);
        EXPECT_EQ((*bytes)[1], 0xd8);
        EXPECT_EQ((*bytes)[bytes->size() - 2], 0xff);
        EXPECT_EQ((*bytes)[bytes->size() - 1], 0xd9);
    }
    // An image without pixels gives an empty result rather than an empty file.
    EXPECT_FALSE(encoder.Encode(Image(0, 0), 82));
}

struct BadSource {
    const char* name;
    std::string source;  // "TEXT" for a text file made by the test
    std::string message;
};

void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

// Takes the scratch directory from the fixture and the table row from the parameter interface, as
// some rows need a file on disk.
class BadSources : public CameraFiles, public ::testing::WithParamInterface<BadSource> {};

TEST_P(BadSources, AreOneClearSentence) {
    std::string source = GetParam().source;
    // The path depends on the process id, so the table cannot hold it and the file is made here.
    if (source == "TEXT") source = WriteText("notes.jpg");
    auto opened = OpenCameraSource({source, 0});
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    const std::string& problem = std::get<std::string>(opened);
    EXPECT_NE(problem.find(GetParam().message), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSources,
    ::testing::Values(BadSource{"MissingFile", "/nonexistent/shot.jpg", "Cannot read the image /nonexistent/shot.jpg"},
                      BadSource{"NotAnImage", "TEXT", "is neither a JPEG nor a PNG image"},
                      BadSource{"NotACaptureDevice", "/dev/null", "/dev/null is not a video capture device"},
                      BadSource{"NoSuchDevice", "/dev/video97", "Cannot open the camera /dev/video97"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraFiles, APictureIsEveryFrameAtTheGivenRotation) {
    const ImagePtr picture = TopRedBottomBlue(64, 40);
    auto opened = OpenCameraSource({WritePng(*picture, "p.png"), 90});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CameraSource>>(opened)) << std::get<std::string>(opened);
    CameraSource& source = *std::get<std::unique_ptr<CameraSource>>(opened);
    ASSERT_EQ(source.Devices().size(), 1u);
    auto camera = source.Create(source.Devices()[0].name, 3840, 2160, 30);
    ASSERT_NE(camera, nullptr);
    camera->Start();
    EXPECT_TRUE(camera->IsPlaying());
    // The request was for 3840 by 2160, but a still picture reports its own size, and callers must
    // size their buffers from that.
    EXPECT_EQ(camera->Width(), 64);
    EXPECT_EQ(camera->Height(), 40);
    // The angle is passed on as a number; width, height and pixels stay unrotated.
    EXPECT_EQ(camera->RotationAngle(), 90);
    Image frame(64, 40);
    ASSERT_TRUE(camera->ReadPixels(frame.Pixels()));
    // Exact equality works here because PNG is lossless.
    EXPECT_EQ(frame.Pixel(3, 3), picture->Pixel(3, 3));
    Image wrong(10, 10);
    // A buffer of 100 pixels cannot take a frame of 2560, so the read is refused.
    EXPECT_FALSE(camera->ReadPixels(wrong.Pixels()));
    camera->Stop();
    EXPECT_FALSE(camera->IsPlaying());
}

TEST(CameraDefault, NoCaptureDeviceMeansNoCamera) {
    // The expectations below hold only on a machine without a capture device.
    if (!V4l2CaptureDevices().empty()) GTEST_SKIP() << "this machine has a camera";
    auto opened = OpenCameraSource({});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CameraSource>>(opened));
    CameraSource& source = *std::get<std::unique_ptr<CameraSource>>(opened);
    // Having no camera is not an error: the source opens, lists nothing and creates null.
    EXPECT_TRUE(source.Devices().empty());
    EXPECT_EQ(source.Create("", 3840, 2160, 30), nullptr);
}

TEST(CameraRotation, OnlyQuarterTurns) {
    EXPECT_EQ(ParseCameraRotation("0"), 0);
    EXPECT_EQ(ParseCameraRotation("270"), 270);
    EXPECT_EQ(ParseCameraRotation("45"), std::nullopt);
    // The whole text has to match, so a trailing space is refused just like an angle between
    // quarter turns.
    EXPECT_EQ(ParseCameraRotation("90 "), std::nullopt);
    EXPECT_EQ(ParseCameraRotation(""), std::nullopt);
}

}  // namespace
}  // namespace tarvex
