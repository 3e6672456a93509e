#include "platform/desktop/camera/V4l2Camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tarvex {
namespace {

// Asked of the plain device, before libv4l2 takes it: libv4l2 refuses
// anything that is not a video device with a message of its own.
bool CanCapture(int fd) {
    v4l2_capability caps{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) return false;
    const std::uint32_t c = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (c & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

class V4l2Texture final : public CameraTexture {
public:
    V4l2Texture(int fd, int width, int height, std::size_t stride, std::size_t frameBytes, int rotation)
        : fd(fd), rotation(rotation), width(width), height(height), stride(stride) {
        const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        front.resize(pixels);
        back.resize(pixels);
        raw.resize(frameBytes);
    }
    ~V4l2Texture() override {
        Stop();
        v4l2_close(fd);
    }

    void Start() override {
        if (worker.joinable()) return;
        running = true;
        worker = std::thread([this] { Read(); });
    }
    void Stop() override {
        running = false;
        if (worker.joinable()) worker.join();
    }
    bool IsPlaying() const override { return running && !lost; }
    int Width() const override { return lost ? 0 : width; }
    int Height() const override { return lost ? 0 : height; }
    int RotationAngle() const override { return rotation; }
    std::uint64_t FrameNumber() const override { return frames; }
    bool ReadPixels(std::span<Rgba8> pixels) override {
        std::lock_guard lock(frontLock);
        if (lost || frames == 0 || pixels.size() != front.size()) return false;
        std::memcpy(pixels.data(), front.data(), front.size() * sizeof(Rgba8));
        return true;
    }

private:
    // The worker: wait for a frame at most a tenth of a second at a time, so
    // Stop is seen promptly; read it, turn it into RGBA rows from the bottom
    // up in the back buffer, and swap it to the front.
    void Read() {
        while (running) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval wait{0, 100'000};
            const int ready = select(fd + 1, &set, nullptr, nullptr, &wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;
            const ssize_t got = ready < 0 ? -1 : v4l2_read(fd, raw.data(), raw.size());
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                lost = true;  // unplugged, or the driver gave up
                return;
            }
            if (static_cast<std::size_t>(got) < raw.size()) continue;  // a torn frame is dropped
            Convert();
            {
                std::lock_guard lock(frontLock);
                front.swap(back);
            }
            ++frames;
        }
    }

    void Convert() {
        for (int y = 0; y < height; ++y) {
            const unsigned char* in = raw.data() + static_cast<std::size_t>(y) * stride;
            Rgba8* out = back.data() + static_cast<std::size_t>(height - 1 - y) * width;
            for (int x = 0; x < width; ++x) out[x] = {in[3 * x], in[3 * x + 1], in[3 * x + 2], 255};
        }
    }

    const int fd;
    const int rotation;
    const int width;
    const int height;
    const std::size_t stride;        // bytes from one row of a raw frame to the next
    std::vector<unsigned char> raw;  // the worker's alone
    std::vector<Rgba8> back;         // the worker's alone
    std::mutex frontLock;
    std::vector<Rgba8> front;  // under frontLock
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};
    std::thread worker;
};

}  // namespace

std::vector<std::string> V4l2CaptureDevices() {
    std::vector<std::string> found;
    for (int n = 0; n < 64; ++n) {
        const std::string path = "/dev/video" + std::to_string(n);
        if (!std::filesystem::exists(path)) continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (CanCapture(fd)) found.push_back(path);
        ::close(fd);
    }
    return found;
}

std::variant<std::unique_ptr<V4l2Camera>, std::string> V4l2Camera::Open(const std::string& path, int rotation) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "Cannot open the camera " + path + ": " + std::strerror(errno) + ".";
    const bool capture = CanCapture(fd);
    ::close(fd);
    if (!capture) return path + " is not a video capture device.";
    return std::unique_ptr<V4l2Camera>(new V4l2Camera(path, rotation));
}

std::unique_ptr<CameraTexture> V4l2Camera::Create(const std::string&, int width, int height, int framesPerSecond) {
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return nullptr;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The camera answers with the nearest size it has; that is what it delivers.
    if (v4l2_ioctl(fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) {
        v4l2_close(fd);
        return nullptr;
    }
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rate.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(framesPerSecond)};
    v4l2_ioctl(fd, VIDIOC_S_PARM, &rate);  // a camera with one fixed rate refuses; that rate is fine
    const auto w = static_cast<int>(format.fmt.pix.width);
    const auto h = static_cast<int>(format.fmt.pix.height);
    const std::size_t stride = std::max<std::size_t>(format.fmt.pix.bytesperline, static_cast<std::size_t>(w) * 3);
    const std::size_t bytes = std::max<std::size_t>(format.fmt.pix.sizeimage, stride * static_cast<std::size_t>(h));
    if (w < 1 || h < 1) {
        v4l2_close(fd);
        return nullptr;
    }
    return std::make_unique<V4l2Texture>(fd, w, h, stride, bytes, rotation);
}

}  // namespace tarvex
