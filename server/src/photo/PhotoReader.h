#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Each recognizer is
// created once and then reused; a read borrows one, so there are never more
// than the reads running at once, and at most one per core: more would only
// share the same cores. Safe to use from many request threads.
class PhotoReader {
public:
    struct Settings {
        // For reading one photo, counted from when its recognizer starts:
        // a read that waited for a free one still gets all of it. A
        // recognizer's first start (its model loaded once) is not counted.
        std::chrono::milliseconds budget{2000};
        std::size_t recognizers = 0;  // 0: one per core
        // At most for waiting until a recognizer is free.
        std::chrono::milliseconds wait{10000};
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

private:
    class Recognizer;
    Recognizer* Borrow(std::chrono::steady_clock::time_point deadline);
    void GiveBack(Recognizer* recognizer);

    Settings settings;
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<Recognizer>> all;
    std::vector<Recognizer*> idle;
    std::size_t starting = 0;  // being created, outside the lock
};

}  // namespace tarvex::server
