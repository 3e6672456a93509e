#include "photo/PhotoReader.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <functional>
#include <thread>

#include "photo/JpegBounds.h"

namespace tarvex::server {

namespace {

// Text read best with its lines some 20 to 60 pixels tall: a phone's photo
// of a display or a plate is read at half size or less. Decoding at that
// scale is also most of the time saved.
constexpr int LongestSide = 1600;
// A header may claim any size. Decoded at an eighth at most, a picture
// wider or taller than this would still be larger than the reader uses.
constexpr int LongestSent = 8 * LongestSide;
// A progressive or multi-scan picture makes the decoder hold every
// coefficient of it at full size (a few hundred bytes claiming 10000 x
// 10000 took 600 MB); a phone's 12 MP photo in such a form needs 36 MB.
constexpr std::size_t MostCoefficientBytes = 48 * 1024 * 1024;

// Whether decoding stays within what the reader may spend on one photo.
bool WithinBounds(std::string_view jpeg) {
    auto cost = JpegDecodingCost(jpeg);
    return cost && std::max(cost->width, cost->height) <= LongestSent && cost->coefficientBytes <= MostCoefficientBytes;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

std::optional<Decoded> Decode(std::string_view jpeg) {
    if (!WithinBounds(jpeg)) return std::nullopt;
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colours = 0;
    std::optional<Decoded> decoded;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colours) == 0 && width > 0 &&
        height > 0 && std::max(width, height) <= LongestSent) {
        int denominator = 1;
        while (denominator < 8 && std::max(width, height) / denominator > LongestSide) denominator *= 2;
        tjscalingfactor scale{1, denominator};
        Decoded out{TJSCALED(width, scale), TJSCALED(height, scale), {}};
        out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
        // A warning (a truncated or damaged stream) counts as a failure too:
        // half a picture of grey blocks is not worth reading.
        if (tjDecompress2(handle, bytes, size, out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) == 0) {
            decoded = std::move(out);
        }
    }
    tjDestroy(handle);
    return decoded;
}

// The channel with the most contrast: red for a red or amber display and
// for white print on blue, green for a green display, any for black print.
// A luminance mix would dim a red code on black to the level of its frame.
int BusiestChannel(const Decoded& image) {
    std::array<double, 3> sum{}, squares{};
    std::size_t count = 0;
    const std::size_t step = 3 * 7;  // every seventh pixel is plenty
    for (std::size_t at = 0; at + 2 < image.rgb.size(); at += step, ++count) {
        for (std::size_t c = 0; c < 3; ++c) {
            double v = image.rgb[at + c];
            sum[c] += v;
            squares[c] += v * v;
        }
    }
    int best = 0;
    double most = -1;
    for (int c = 0; c < 3; ++c) {
        double mean = sum[c] / static_cast<double>(std::max<std::size_t>(count, 1));
        double variance = squares[c] / static_cast<double>(std::max<std::size_t>(count, 1)) - mean * mean;
        if (variance > most) {
            most = variance;
            best = c;
        }
    }
    return best;
}

// The grey level below which the given share of the pixels lie.
int Percentile(const std::array<std::size_t, 256>& histogram, std::size_t total, double share) {
    auto wanted = static_cast<std::size_t>(share * static_cast<double>(total));
    std::size_t seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[static_cast<std::size_t>(level)];
        if (seen > wanted) return level;
    }
    return 255;
}

}  // namespace

std::optional<GreyImage> PrepareForReading(std::string_view jpeg) {
    auto decoded = Decode(jpeg);
    if (!decoded) return std::nullopt;
    const int channel = BusiestChannel(*decoded);
    GreyImage grey{decoded->width, decoded->height, {}};
    const std::size_t total = static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height);
    grey.pixels.resize(total);
    std::array<std::size_t, 256> histogram{};
    for (std::size_t i = 0; i < total; ++i) {
        std::uint8_t v = decoded->rgb[i * 3 + static_cast<std::size_t>(channel)];
        grey.pixels[i] = v;
        ++histogram[v];
    }
    // Most of a photo is background; when it is dark the text is light
    // (a display), and the recognizer wants dark text on light.
    const int low = Percentile(histogram, total, 0.01);
    const int high = Percentile(histogram, total, 0.99);
    const bool invert = Percentile(histogram, total, 0.5) < (low + high) / 2;
    std::array<std::uint8_t, 256> map{};
    const int span = std::max(high - low, 1);
    for (int level = 0; level < 256; ++level) {
        int stretched = std::clamp((level - low) * 255 / span, 0, 255);
        map[static_cast<std::size_t>(level)] = static_cast<std::uint8_t>(invert ? 255 - stretched : stretched);
    }
    for (std::uint8_t& v : grey.pixels) v = map[v];
    return grey;
}

// One Tesseract instance with the English LSTM model loaded.
class PhotoReader::Recognizer {
public:
    bool Start() {
        // Its chatter ("Estimating resolution as ...") is no use in the service's output.
        api.SetVariable("debug_file", "/dev/null");
        if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return false;
        // Displays, plates and labels are a few words scattered over the picture, not a page.
        api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        return true;
    }

    // The words, and whether the budget ran out before the reading ended.
    std::vector<PhotoWord> Read(const GreyImage& image, std::chrono::milliseconds budget, bool& timedOut) {
        OneThreadEach();
        api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(static_cast<std::int32_t>(std::max<std::int64_t>(budget.count(), 1)));
        std::vector<PhotoWord> words;
        if (api.Recognize(&monitor) == 0) words = Words();
        timedOut = monitor.deadline_exceeded();
        api.Clear();
        return words;
    }

private:
    // The recognizer parallelises its loops with OpenMP where the library
    // was built with it. Each photo is read on one request thread of many:
    // more threads per photo only fight over the same cores (a busy machine
    // took ten times as long), and ThreadSanitizer cannot follow them. The
    // setting belongs to the calling thread, so it is made on each read;
    // found at run time, as only the recognizer's library brings OpenMP.
    static void OneThreadEach() {
        using SetLevels = void (*)(int);
        static const auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
        if (set) set(0);
    }

    std::vector<PhotoWord> Words() {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it || it->Empty(tesseract::RIL_WORD)) return {};
        std::vector<PhotoWord> words;
        int line = 0;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
            words.push_back({text.get(), left, top, right, bottom, line});
        } while (it->Next(tesseract::RIL_WORD));
        return words;
    }

    tesseract::TessBaseAPI api;
};

PhotoReader::PhotoReader() : PhotoReader(Settings{}) {}

PhotoReader::PhotoReader(Settings s) : settings(s) {
    if (settings.recognizers == 0) settings.recognizers = std::max(std::thread::hardware_concurrency(), 1u);
}

PhotoReader::~PhotoReader() = default;

PhotoText PhotoReader::Read(std::string_view jpeg) {
    // The photo is decoded only once a recognizer is lent, so no more are
    // decoded at once than can be read; what its header already refuses
    // takes no recognizer at all.
    if (!WithinBounds(jpeg)) return {};
    const auto deadline = std::chrono::steady_clock::now() + settings.wait;
    Recognizer* recognizer = Borrow(deadline);
    if (!recognizer) {
        // A recognizer whose data is missing fails at once; only the wait can run out.
        PhotoText text;
        text.timedOut = std::chrono::steady_clock::now() >= deadline;
        return text;
    }
    // Given back however the read ends.
    std::unique_ptr<Recognizer, std::function<void(Recognizer*)>> loan(recognizer,
                                                                       [this](Recognizer* r) { GiveBack(r); });
    auto image = PrepareForReading(jpeg);
    if (!image) return {};
    PhotoText text{image->width, image->height, {}};
    text.words = recognizer->Read(*image, settings.budget, text.timedOut);
    return text;
}

PhotoReader::Recognizer* PhotoReader::Borrow(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (!idle.empty()) {
            Recognizer* recognizer = idle.back();
            idle.pop_back();
            return recognizer;
        }
        if (all.size() + starting < settings.recognizers) break;
        if (returned.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty()) return nullptr;
    }
    // Loading the model takes a while: others may borrow meanwhile.
    ++starting;
    lock.unlock();
    auto made = std::make_unique<Recognizer>();
    bool started = made->Start();
    lock.lock();
    --starting;
    if (!started) {
        returned.notify_one();
        return nullptr;
    }
    all.push_back(std::move(made));
    return all.back().get();
}

void PhotoReader::GiveBack(Recognizer* recognizer) {
    {
        std::lock_guard lock(mutex);
        idle.push_back(recognizer);
    }
    returned.notify_one();
}

}  // namespace tarvex::server
