#pragma once

#include <cstdint>
#include <vector>

#include "photo/PhotoReader.h"

namespace tarvex::server {

// A decoded photo, three bytes a pixel, rows top first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The photo as the eye sees it: what the recognizer reads best where the
// print is plain, so it is always among the readings.
GreyImage Luminance(const RgbImage& image);

// The colour channel with the most contrast, stretched to the full range:
// red for a red or amber display and for white print on blue, green for a
// green display. A luminance mix dims a red code on black to its frame's.
GreyImage BusiestChannel(const RgbImage& image);

// Whether most of the picture is darker than its text, as on a display.
bool MostlyDark(const GreyImage& image);

// The least of each pixel's three channels, stretched: white print on a
// coloured band (an HMI's red or orange alarm line) stands out from any
// colour, which keeps one channel or another as bright as the print.
GreyImage LeastChannel(const RgbImage& image);

GreyImage Inverted(GreyImage image);

// From the darkest hundredth of the pixels to the lightest, over the full
// range: a dim photo's print as far from its ground as a bright one's.
GreyImage Stretched(GreyImage image);

// Each pixel the mean of those at most radius pixels from it across and
// down: the speckle of a dim or noisy photo, which breaks a lit bar into
// dots, evened out.
GreyImage Smoothed(const GreyImage& image, int radius);

// Half the width and height, each pixel the mean of four.
GreyImage Halved(const GreyImage& image);

// Black where a pixel is darker than its neighbourhood (a square of about a
// text line) by more than a little, white elsewhere: print under uneven or
// dim light keeps its edges where one threshold for the whole photo loses
// the dark half. margin: the least difference taken for print, not noise.
GreyImage LocalThreshold(const GreyImage& image, int margin = 12);

// Dark strokes thickened by a few pixels, so the separate bars of a
// segment display's digit join into one shape the recognizer knows.
GreyImage Thickened(const GreyImage& image, int by);

// The angle of the text lines in degrees, -45 to 45, positive when they
// climb to the right as the photo is seen: the turn that lines the edges of
// the picture up in the most distinct rows.
double TextAngle(const GreyImage& image);

// The image turned about its centre so that text at the angle (TextAngle's)
// lies level, on a canvas large enough to hold all of it, the corners
// filled with its median grey.
struct Levelled {
    GreyImage image;
    double angle = 0;
    double cosine = 1, sine = 0;
    double cx = 0, cy = 0, ocx = 0, ocy = 0;  // the centres, levelled and original
    // Where a point of the levelled image lies in the original.
    void ToOriginal(double x, double y, double& ox, double& oy) const {
        ox = cosine * (x - cx) + sine * (y - cy) + ocx;
        oy = -sine * (x - cx) + cosine * (y - cy) + ocy;
    }
    void FromOriginal(double ox, double oy, double& x, double& y) const {
        x = cosine * (ox - ocx) - sine * (oy - ocy) + cx;
        y = sine * (ox - ocx) + cosine * (oy - ocy) + cy;
    }
};
Levelled Level(const GreyImage& image, double angle);

}  // namespace tarvex::server
