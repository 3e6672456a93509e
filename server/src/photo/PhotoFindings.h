#pragma once

#include <string>
#include <vector>

#include "engines/AnswerEngine.h"
#include "photo/PhotoReader.h"

namespace tarvex::server {

// Something read from a photo that an answer can use: its text as the
// answer says it ("F0004", "400 V") and where it is, as a mark.
struct PhotoFinding {
    std::string text;
    Mark mark;
};

// What a photo of a display, a nameplate or a label tells.
struct PhotoFindings {
    std::vector<PhotoFinding> codes;  // fault and alarm codes, as the guide writes them, at most two
    // A motor's or a drive's nameplate: its ratings only when the photo
    // shows at least two of them; a breaker's, a fuse's or a warning's
    // voltage on its own.
    std::string make;
    PhotoFinding model;
    // Voltage, power, current, speed, frequency, service factor, cos φ, IP,
    // then kilovolts, a breaker's curve and rating and a fuse's, in that order.
    std::vector<PhotoFinding> ratings;
    std::string ratedCurrent;         // the current rating's number, "15.2"
    std::vector<PhotoFinding> parts;  // part, type and serial numbers

    bool Empty() const { return codes.empty() && ratings.empty(); }
};

// Finds codes, ratings and part numbers in what was read. A code may be
// split over neighbouring words by the gaps of a segment display ("F 0004"),
// and the recognizer's O for 0 and I or l for 1 are taken back inside codes
// and numbers ("FO004"). A code must be read surely and look like one.
PhotoFindings FindInPhoto(const PhotoText& text);

}  // namespace tarvex::server
