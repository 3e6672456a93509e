#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "photo/ReadingQueue.h"

namespace tarvex::server {

// A word read from a photo, with its box in the pixels of the photo as it
// was read (see PhotoText).
struct PhotoWord {
    std::string text;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int line = 0;            // words of one line of text share it
    float confidence = 100;  // the recognizer's, 0 to 100
};

// What was read from one photo, in reading order. width and height are of
// the photo as it was read, which may be smaller than the one sent.
struct PhotoText {
    int width = 0;
    int height = 0;
    std::vector<PhotoWord> words;
    // No recognizer came free in time, or the budget ran out during the
    // reading: missing words say nothing of the photo.
    bool timedOut = false;
    // Each reading's own words, with the recognizer's own lines, in the
    // photo's pixels: a word the merge let go may be right in its reading.
    std::vector<std::vector<PhotoWord>> readings{};

    // The words as text: a space between the words of a line, a new line
    // between lines.
    std::string Text() const;
};

// One grey plane of a photo, rows top first.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The photo's luminance, decoded at the scale that suits its text. Nothing
// when the bytes do not decode or claim an absurd size.
std::optional<GreyImage> PrepareForReading(std::string_view jpeg);

// Reads the words of photos with Tesseract's LSTM engine: the plain photo
// and prepared versions of it (the busiest colour channel, either polarity,
// thresholded against its neighbourhood, segments joined), turned upright
// when its text is tilted, the words of all merged by place and confidence.
// A photo takes a place in the reading queue and is then read on one of as
// many reading threads as there are places, each with its recognizer,
// created on its first photo and then reused; so no more photos are decoded
// at once than there are places. Safe to use from many request threads.
class PhotoReader {
public:
    // A phone's photo is read at 2000 pixels on its longest side at most
    // (see Decode): 2000 x 2000 is as many as a photo is ever read at.
    static constexpr std::size_t MostPixels = 2000 * 2000;
    struct Settings {
        // For reading one photo, counted from when its recognizer starts:
        // a read that waited for a free one still gets all of it. A
        // recognizer's first start (its model loaded once) is not counted.
        std::chrono::milliseconds budget{2000};
        std::size_t recognizers = 0;  // photos read at once; 0: one per core the process may use
        // At most for waiting until a recognizer is free.
        std::chrono::milliseconds wait{10000};
        // A photo is decoded at the largest scale within this many pixels:
        // a reading's memory (its planes, and the recognizer's own copies
        // and work) grows with them. A photo that holds more even at an
        // eighth of its size is not read.
        std::size_t mostPixels = MostPixels;
        WaitClock* clock = nullptr;  // the wait's; null: the steady clock
        ReadingQueue::Observer waited{};
    };
    PhotoReader();
    explicit PhotoReader(Settings settings);
    ~PhotoReader();
    PhotoReader(const PhotoReader&) = delete;
    PhotoReader& operator=(const PhotoReader&) = delete;

    // No words when there is no text, the bytes are not a photo, no
    // recognizer was free within the wait or its data is missing.
    // Whatever is read by the end of the budget is what is returned.
    PhotoText Read(std::string_view jpeg);

    // What the readers do now, for the metrics page.
    struct Load {
        ReadingQueue::Figures queue;
        std::size_t pixelsReading = 0;  // of the photos being read now, as decoded
        std::size_t pixelLimit = 0;     // Settings::mostPixels
    };
    Load Now() const;

    // The places reads take, for a test to hold one.
    ReadingQueue& Queue() { return queue; }

private:
    class Recognizer;
    class ReadingThread;
    // A photo handed to a reading thread, and what it read.
    struct Job {
        std::string_view jpeg;
        PhotoText text{};
        std::exception_ptr failure{};
        bool done = false;
    };
    PhotoText ReadWith(Recognizer& recognizer, std::string_view jpeg);

    Settings settings;
    SteadyWaitClock steady;
    ReadingQueue queue;
    std::atomic<std::size_t> pixelsReading{0};
    std::mutex mutex;
    std::condition_variable finished;  // a job is done
    std::vector<ReadingThread*> idle;  // the one that finished last at the back
    bool stopping = false;
    std::vector<std::unique_ptr<ReadingThread>> readers;  // last: they use all of the above
};

}  // namespace tarvex::server
