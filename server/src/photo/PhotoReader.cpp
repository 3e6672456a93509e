#include "photo/PhotoReader.h"

#include <dlfcn.h>
#include <sched.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <utility>

#include "photo/JpegBounds.h"
#include "photo/PhotoImages.h"
#include "photo/Segments.h"

namespace tarvex::server {

namespace {

// Text read best with its lines some 20 to 60 pixels tall: a phone's photo
// of a display or a plate is read at half size or less. Decoding at that
// scale is also most of the time saved. A photo of up to 2000 pixels is read
// whole: halved, the small print of a plate taken from a step away is lost.
constexpr int LongestSide = 2000;
// A header may claim any size. Decoded at an eighth at most, a picture
// wider or taller than this would still be larger than the reader uses.
constexpr int LongestSent = 8 * LongestSide;
// A progressive or multi-scan picture makes the decoder hold every
// coefficient of it at full size (a few hundred bytes claiming 10000 x
// 10000 took 600 MB); a phone's 12 MP photo in such a form needs 36 MB.
constexpr std::size_t MostCoefficientBytes = 48 * 1024 * 1024;

std::size_t Pixels(int width, int height, int denominator) {
    const tjscalingfactor scale{1, denominator};
    return static_cast<std::size_t>(TJSCALED(width, scale)) * static_cast<std::size_t>(TJSCALED(height, scale));
}

// Adds to a running total for as long as it lives.
struct Counted {
    Counted(std::atomic<std::size_t>& total, std::size_t amount) : total(total), amount(amount) { total += amount; }
    ~Counted() { total -= amount; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::atomic<std::size_t>& total;
    const std::size_t amount;
};

// Whether decoding stays within what the reader may spend on one photo.
bool WithinBounds(std::string_view jpeg, std::size_t mostPixels) {
    auto cost = JpegDecodingCost(jpeg);
    return cost && std::max(cost->width, cost->height) <= LongestSent &&
           cost->coefficientBytes <= MostCoefficientBytes && Pixels(cost->width, cost->height, 8) <= mostPixels;
}

std::optional<RgbImage> Decode(std::string_view jpeg, std::size_t mostPixels) {
    if (!WithinBounds(jpeg, mostPixels)) return std::nullopt;
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colours = 0;
    std::optional<RgbImage> decoded;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colours) == 0 && width > 0 &&
        height > 0 && std::max(width, height) <= LongestSent) {
        int denominator = 1;
        while (denominator < 8 &&
               (std::max(width, height) / denominator > LongestSide || Pixels(width, height, denominator) > mostPixels))
            denominator *= 2;
        tjscalingfactor scale{1, denominator};
        RgbImage out{TJSCALED(width, scale), TJSCALED(height, scale), {}};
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

// A sanitizer's build runs the recognizer several times slower: with the
// time a release build has, its tests would read less of the same photo,
// most of all on a small, busy machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SlowerBuild = 4;
#else
constexpr int SlowerBuild = 1;
#endif
// The most processor time each reading may take: a photo of clutter can
// keep the recognizer busy for seconds with shapes that are not text, and
// the plain reading, which reads most, has the most time.
constexpr std::chrono::milliseconds PlainReading{500 * SlowerBuild};
constexpr std::chrono::milliseconds PreparedReading{250 * SlowerBuild};
// And all readings of one photo together: most photos are read in well under
// it, and the few that are not lose only their last, least useful readings.
constexpr std::chrono::milliseconds AllReadings{1000 * SlowerBuild};
// Less than this left is no use to a reading: the recognizer would only
// lay out the page.
constexpr std::chrono::milliseconds LeastReading{60 * SlowerBuild};

std::int64_t ThreadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr double SegmentBonus = 60;

// Below this tilt the recognizer reads lines as they are.
constexpr double LevelFrom = 3;

// A word of one reading, its box in the frame all readings of a photo are
// merged in (the levelled one when the text is tilted).
struct Candidate {
    PhotoWord word;
    double left, top, right, bottom;
    double score = 0;
};

double Overlap(const Candidate& a, const Candidate& b) {
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0;
    const double smaller = std::min((a.right - a.left) * (a.bottom - a.top), (b.right - b.left) * (b.bottom - b.top));
    return w * h / std::max(smaller, 1.0);
}

// The word with the box its levelled one covers in the photo as sent.
void ToOriginal(Candidate& c, const Levelled& levelled) {
    double xs[4], ys[4];
    levelled.ToOriginal(c.left, c.top, xs[0], ys[0]);
    levelled.ToOriginal(c.right, c.top, xs[1], ys[1]);
    levelled.ToOriginal(c.left, c.bottom, xs[2], ys[2]);
    levelled.ToOriginal(c.right, c.bottom, xs[3], ys[3]);
    c.word.left = static_cast<int>(*std::min_element(xs, xs + 4));
    c.word.right = static_cast<int>(*std::max_element(xs, xs + 4));
    c.word.top = static_cast<int>(*std::min_element(ys, ys + 4));
    c.word.bottom = static_cast<int>(*std::max_element(ys, ys + 4));
}

// The words of all readings: where several readings put words in one place,
// the one read most surely stands, a word read alike by several counting
// as surer; then lines are made again from where the words stand.
std::vector<PhotoWord> Merge(std::vector<Candidate> all, const Levelled* levelled) {
    for (Candidate& c : all) {
        c.score += c.word.confidence;
        for (const Candidate& other : all)
            if (&other != &c && other.word.text == c.word.text && Overlap(c, other) > 0.5) c.score += 8;
    }
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<Candidate> kept;
    for (const Candidate& c : all) {
        bool covered = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) { return Overlap(c, k) > 0.4; });
        if (!covered) kept.push_back(c);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Candidate& a, const Candidate& b) { return a.top + a.bottom < b.top + b.bottom; });
    struct Line {
        double top, bottom;
        std::vector<Candidate> words;
    };
    // A word joins the line it overlaps most, by half its height or the
    // line's at least.
    std::vector<Line> lines;
    for (const Candidate& c : kept) {
        Line* best = nullptr;
        double most = 0.5;
        for (Line& line : lines) {
            const double shared = std::min(line.bottom, c.bottom) - std::max(line.top, c.top);
            const double share = shared / std::max(1.0, std::min(line.bottom - line.top, c.bottom - c.top));
            if (share > most) {
                most = share;
                best = &line;
            }
        }
        if (!best) {
            lines.push_back({c.top, c.bottom, {c}});
        } else {
            best->words.push_back(c);
        }
    }
    std::vector<PhotoWord> words;
    int number = 0;
    for (Line& line : lines) {
        ++number;
        std::sort(line.words.begin(), line.words.end(),
                  [](const Candidate& a, const Candidate& b) { return a.left < b.left; });
        for (Candidate& c : line.words) {
            c.word.line = number;
            if (levelled) ToOriginal(c, *levelled);
            words.push_back(std::move(c.word));
        }
    }
    return words;
}

}  // namespace

std::string PhotoText::Text() const {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += words[i].line == words[i - 1].line ? ' ' : '\n';
        text += words[i].text;
    }
    return text;
}

std::optional<GreyImage> PrepareForReading(std::string_view jpeg) {
    auto decoded = Decode(jpeg, PhotoReader::MostPixels);
    if (!decoded) return std::nullopt;
    return Luminance(*decoded);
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

    // Reads until the photo's deadline, and for at most work of this
    // thread's processor time: a reading's share is the same on a busy
    // machine as on an idle one, so what is read does not depend on the load.
    // timedOut is set when the deadline, not the share, ended the reading.
    std::vector<PhotoWord> Read(const GreyImage& image, std::chrono::milliseconds budget,
                                std::chrono::milliseconds work, bool& timedOut) {
        OneThreadEach();
        api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(static_cast<std::int32_t>(std::max<std::int64_t>(budget.count(), 1)));
        const std::int64_t until = ThreadNanoseconds() + std::chrono::nanoseconds(work).count();
        monitor.cancel = [](void* limit, int) {
            return ThreadNanoseconds() > *static_cast<const std::int64_t*>(limit);
        };
        monitor.cancel_this = const_cast<std::int64_t*>(&until);
        std::vector<PhotoWord> words;
        if (api.Recognize(&monitor) == 0) words = Words();
        if (monitor.deadline_exceeded()) timedOut = true;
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
            words.push_back({text.get(), left, top, right, bottom, line, it->Confidence(tesseract::RIL_WORD)});
        } while (it->Next(tesseract::RIL_WORD));
        return words;
    }

    tesseract::TessBaseAPI api;
};

namespace {

// The cores this process may run on (taskset, a unit's CPUAffinity), not
// all the machine has: more readers than those only share them.
std::size_t Cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<std::size_t>(CPU_COUNT(&cores));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

PhotoReader::Settings Resolved(PhotoReader::Settings settings) {
    if (settings.recognizers == 0) settings.recognizers = Cores();
    return settings;
}

}  // namespace

PhotoReader::PhotoReader() : PhotoReader(Settings{}) {}

// Each reading thread keeps its recognizer, made on its first photo, and
// allocates what a reading needs from its own heap, which then holds about
// one reading's worth: read on the request threads, each of the
// allocator's arenas came to hold a reading's worth, whatever the number of
// readers. A photo goes to the thread that finished last, so a light load
// keeps to the recognizers it has made.
class PhotoReader::ReadingThread {
public:
    explicit ReadingThread(PhotoReader& owner) : owner(owner), thread([this] { ReadInTurn(); }) {}
    ~ReadingThread() { thread.join(); }

    // Both called with the owner's mutex held.
    void Hand(Job& next) {
        job = &next;
        handed.notify_one();
    }
    void Stop() { handed.notify_one(); }

private:
    void ReadInTurn() {
        std::unique_ptr<Recognizer> recognizer;
        bool ready = false;
        std::unique_lock lock(owner.mutex);
        for (;;) {
            handed.wait(lock, [&] { return owner.stopping || job; });
            if (!job) return;
            Job& now = *std::exchange(job, nullptr);
            lock.unlock();
            try {
                if (!recognizer) {
                    recognizer = std::make_unique<Recognizer>();
                    ready = recognizer->Start();
                }
                // A recognizer whose data is missing reads nothing.
                if (ready) now.text = owner.ReadWith(*recognizer, now.jpeg);
            } catch (...) {
                now.failure = std::current_exception();
            }
            lock.lock();
            now.done = true;
            owner.idle.push_back(this);
            owner.finished.notify_all();
        }
    }

    PhotoReader& owner;
    std::condition_variable handed;
    Job* job = nullptr;
    std::thread thread;  // last: it uses the above
};

PhotoReader::PhotoReader(Settings s)
    : settings(Resolved(std::move(s))),
      queue(settings.recognizers, settings.wait, settings.clock ? *settings.clock : steady, settings.waited) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < settings.recognizers; ++i) {
        readers.push_back(std::make_unique<ReadingThread>(*this));
        idle.push_back(readers.back().get());
    }
}

PhotoReader::~PhotoReader() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (auto& reader : readers) reader->Stop();
    }
    readers.clear();
}

PhotoText PhotoReader::Read(std::string_view jpeg) {
    // The photo is decoded only once it has a place, so no more are decoded
    // at once than can be read; what its header already refuses takes no
    // place at all.
    if (!WithinBounds(jpeg, settings.mostPixels)) return {};
    const std::unique_ptr<ReadingQueue::Place> place = queue.Enter();
    if (!place) {
        PhotoText text;
        text.timedOut = true;
        return text;
    }
    // There are as many reading threads as places: one is free for it.
    Job job{jpeg};
    std::unique_lock lock(mutex);
    ReadingThread* reader = idle.back();
    idle.pop_back();
    reader->Hand(job);
    finished.wait(lock, [&] { return job.done; });
    if (job.failure) std::rethrow_exception(job.failure);
    return std::move(job.text);
}

PhotoText PhotoReader::ReadWith(Recognizer& recognizer, std::string_view jpeg) {
    auto decoded = Decode(jpeg, settings.mostPixels);
    if (!decoded) return {};
    const std::size_t pixels = static_cast<std::size_t>(decoded->width) * static_cast<std::size_t>(decoded->height);
    const Counted counted(pixelsReading, pixels);
    PhotoText text{decoded->width, decoded->height, {}};
    // The budget for reading starts once a recognizer is ready: a first
    // one's model takes a while to load, and the wait for a free one has
    // its own bound.
    const auto deadline = std::chrono::steady_clock::now() + settings.budget * SlowerBuild;
    const GreyImage plain = Luminance(*decoded);
    GreyImage channel = BusiestChannel(*decoded);
    GreyImage least = LeastChannel(*decoded);
    decoded.reset();
    if (MostlyDark(channel)) channel = Inverted(std::move(channel));
    const double angle = TextAngle(plain);
    std::optional<Levelled> levelled;
    if (std::abs(angle) >= LevelFrom) levelled = Level(channel, angle);

    std::vector<Candidate> all;
    auto add = [&](std::vector<PhotoWord> words, bool inLevelledFrame, double scale, double bonus = 0) {
        text.readings.emplace_back();
        for (PhotoWord& word : words) {
            for (int* edge : {&word.left, &word.top, &word.right, &word.bottom})
                *edge = static_cast<int>(std::lround(*edge * scale));
            Candidate c{word, double(word.left), double(word.top), double(word.right), double(word.bottom), bonus};
            if (levelled && !inLevelledFrame) {
                // Into the levelled frame, where lines run level: the box
                // around the word's centre, as large as it is.
                double x = 0, y = 0;
                levelled->FromOriginal((c.left + c.right) / 2, (c.top + c.bottom) / 2, x, y);
                const double w = (c.right - c.left) / 2, h = (c.bottom - c.top) / 2;
                c.left = x - w;
                c.right = x + w;
                c.top = y - h;
                c.bottom = y + h;
            }
            Candidate asRead = c;
            if (levelled && inLevelledFrame) ToOriginal(asRead, *levelled);
            text.readings.back().push_back(asRead.word);
            all.push_back(std::move(c));
        }
    };
    // Processor time, as each reading's share is: what is read does not
    // depend on how busy the machine is.
    const std::int64_t spendUntil = ThreadNanoseconds() + std::chrono::nanoseconds(AllReadings).count();
    auto read = [&](const GreyImage& image, bool inLevelledFrame, std::chrono::milliseconds most, double scale = 1) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            text.timedOut = true;
            return;
        }
        const auto unspent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(spendUntil - ThreadNanoseconds()));
        if (unspent < LeastReading) return;
        add(recognizer.Read(image, left, std::min(most, unspent), text.timedOut), inLevelledFrame, scale);
    };
    // The plain photo first: the recognizer's own preparation reads plain
    // print best, and whatever the others add comes on top of it.
    read(plain, false, PlainReading);
    // The eye's grey, upright.
    const GreyImage grey = levelled ? Level(plain, angle).image : plain;
    // Then the grey thresholded against its neighbourhood: a dim or grainy
    // plate, whose print the recognizer's one threshold for the whole photo
    // drowns in specks it takes for letters, reads clean and fast so.
    read(LocalThreshold(grey), true, PreparedReading);
    const GreyImage& upright = levelled ? levelled->image : channel;
    read(Halved(upright), true, PreparedReading, 2);  // large print reads better at half the size
    read(upright, true, PreparedReading);
    read(Inverted(upright), true, PreparedReading);
    read(Thickened(upright, std::max(2, upright.width / 300)), true, PreparedReading);
    read(levelled ? Level(least, angle).image : least, true, PreparedReading);
    // Segments are read in the eye's grey: the busiest channel may be the
    // housing's colour, in which a green display's digits are as dark as its
    // screen; and in both polarities, as a screen may be the photo's darkest
    // part or its lightest. What is read so outranks the recognizer's reading
    // of the same place: each character had to match a shape bar by bar.
    add(ReadSegments(grey), true, 1, SegmentBonus);
    add(ReadSegments(Inverted(grey)), true, 1, SegmentBonus);
    text.words = Merge(std::move(all), levelled ? &*levelled : nullptr);
    return text;
}

PhotoReader::Load PhotoReader::Now() const { return {queue.Now(), pixelsReading.load(), settings.mostPixels}; }

}  // namespace tarvex::server
