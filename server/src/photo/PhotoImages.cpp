#include "photo/PhotoImages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tarvex::server {

namespace {

std::size_t Size(int width, int height) { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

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

std::array<std::size_t, 256> Histogram(const GreyImage& image) {
    std::array<std::size_t, 256> histogram{};
    for (std::uint8_t v : image.pixels) ++histogram[v];
    return histogram;
}

// Every pixel's value read off a table.
void Map(GreyImage& image, const std::array<std::uint8_t, 256>& map) {
    for (std::uint8_t& v : image.pixels) v = map[v];
}

// Each square of step by step pixels as one, their mean.
GreyImage Shrunk(const GreyImage& image, int step) {
    GreyImage small{image.width / step, image.height / step, {}};
    small.pixels.resize(Size(small.width, small.height));
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx)
                    sum += image.pixels[Size(image.width, y * step + dy) + static_cast<std::size_t>(x * step + dx)];
            small.pixels[Size(small.width, y) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(sum / (step * step));
        }
    }
    return small;
}

// From the darkest hundredth of the pixels to the lightest, over the full range.
void Stretch(GreyImage& grey) {
    const auto histogram = Histogram(grey);
    const int low = Percentile(histogram, grey.pixels.size(), 0.01);
    const int high = Percentile(histogram, grey.pixels.size(), 0.99);
    const int span = std::max(high - low, 1);
    std::array<std::uint8_t, 256> map{};
    for (int level = 0; level < 256; ++level)
        map[static_cast<std::size_t>(level)] =
            static_cast<std::uint8_t>(std::clamp((level - low) * 255 / span, 0, 255));
    Map(grey, map);
}

// The lesser of a and b at each of count places, in rows of 16 that the
// compiler can do in one instruction each.
void Least(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict out,
           std::size_t count) {
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16)
        for (std::size_t k = 0; k < 16; ++k) out[j + k] = std::min(a[j + k], b[j + k]);
    for (; j < count; ++j) out[j] = std::min(a[j], b[j]);
}

// out[x * height + y] = in[y * width + x], in squares that stay in the cache.
void Transpose(const std::uint8_t* in, std::size_t width, std::size_t height, std::uint8_t* out) {
    constexpr std::size_t Square = 32;
    for (std::size_t y0 = 0; y0 < height; y0 += Square)
        for (std::size_t x0 = 0; x0 < width; x0 += Square)
            for (std::size_t y = y0; y < std::min(height, y0 + Square); ++y)
                for (std::size_t x = x0; x < std::min(width, x0 + Square); ++x) out[x * height + y] = in[y * width + x];
}

// The least of each run of 2 * radius + 1 values centred on each of count
// values, in three comparisons a value whatever the radius: the runs are
// split into blocks of their own length, so that each run spans the end of
// one block and the start of the next, whose least values from either end
// are kept. Each value is a row of lanes pixels, all done at once: row i at
// padded[(i + radius) * lanes], radius white rows before and after, which
// no least value sees, so that runs are clipped at the ends.
void LeastOfRuns(const std::uint8_t* padded, std::size_t count, std::size_t lanes, std::size_t radius,
                 std::uint8_t* out, std::vector<std::uint8_t>& before, std::vector<std::uint8_t>& after) {
    const std::size_t block = 2 * radius + 1, length = count + 2 * radius;
    before.resize(length * lanes);
    after.resize(length * lanes);
    for (std::size_t p = 0, at = 0; p < length; ++p, at = at + 1 == block ? 0 : at + 1) {
        std::uint8_t* b = &before[p * lanes];
        if (at == 0)
            std::copy_n(padded + p * lanes, lanes, b);
        else
            Least(b - lanes, padded + p * lanes, b, lanes);
    }
    for (std::size_t p = length, at = (length - 1) % block; p-- > 0; at = at == 0 ? block - 1 : at - 1) {
        std::uint8_t* a = &after[p * lanes];
        if (p + 1 == length || at + 1 == block)
            std::copy_n(padded + p * lanes, lanes, a);
        else
            Least(a + lanes, padded + p * lanes, a, lanes);
    }
    for (std::size_t i = 0; i < count; ++i)
        Least(&after[i * lanes], &before[(i + 2 * radius) * lanes], out + i * lanes, lanes);
}

}  // namespace

GreyImage Luminance(const RgbImage& image) {
    GreyImage grey{image.width, image.height, {}};
    grey.pixels.resize(Size(image.width, image.height));
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
        const std::uint8_t* p = &image.rgb[i * 3];
        grey.pixels[i] = static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
    return grey;
}

GreyImage BusiestChannel(const RgbImage& image) {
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
    std::size_t best = 0;
    double most = -1;
    const auto n = static_cast<double>(std::max<std::size_t>(count, 1));
    for (std::size_t c = 0; c < 3; ++c) {
        double mean = sum[c] / n;
        double variance = squares[c] / n - mean * mean;
        if (variance > most) {
            most = variance;
            best = c;
        }
    }
    GreyImage grey{image.width, image.height, {}};
    grey.pixels.resize(Size(image.width, image.height));
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = image.rgb[i * 3 + best];
    Stretch(grey);
    return grey;
}

GreyImage LeastChannel(const RgbImage& image) {
    GreyImage grey{image.width, image.height, {}};
    grey.pixels.resize(Size(image.width, image.height));
    for (std::size_t i = 0; i < grey.pixels.size(); ++i)
        grey.pixels[i] = std::min({image.rgb[i * 3], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2]});
    Stretch(grey);
    return grey;
}

bool MostlyDark(const GreyImage& image) {
    const auto histogram = Histogram(image);
    const std::size_t total = image.pixels.size();
    const int low = Percentile(histogram, total, 0.01);
    const int high = Percentile(histogram, total, 0.99);
    return Percentile(histogram, total, 0.5) < (low + high) / 2;
}

GreyImage Inverted(GreyImage image) {
    for (std::uint8_t& v : image.pixels) v = static_cast<std::uint8_t>(255 - v);
    return image;
}

GreyImage Stretched(GreyImage image) {
    Stretch(image);
    return image;
}

GreyImage Smoothed(const GreyImage& image, int radius) {
    const int w = image.width, h = image.height;
    // Rows first, then columns: two passes of a running sum.
    std::vector<int> rows(Size(w, h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = &image.pixels[Size(w, y)];
        int sum = 0, count = 0;
        for (int x = 0; x < std::min(radius, w); ++x, ++count) sum += in[x];
        for (int x = 0; x < w; ++x) {
            if (x + radius < w) sum += in[x + radius], ++count;
            if (x - radius - 1 >= 0) sum -= in[x - radius - 1], --count;
            rows[Size(w, y) + static_cast<std::size_t>(x)] = sum * 16 / count;
        }
    }
    GreyImage out{w, h, std::vector<std::uint8_t>(Size(w, h))};
    for (int x = 0; x < w; ++x) {
        auto at = [&](int y) { return rows[Size(w, y) + static_cast<std::size_t>(x)]; };
        int sum = 0, count = 0;
        for (int y = 0; y < std::min(radius, h); ++y, ++count) sum += at(y);
        for (int y = 0; y < h; ++y) {
            if (y + radius < h) sum += at(y + radius), ++count;
            if (y - radius - 1 >= 0) sum -= at(y - radius - 1), --count;
            out.pixels[Size(w, y) + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(sum / count / 16);
        }
    }
    return out;
}

GreyImage Halved(const GreyImage& image) { return Shrunk(image, 2); }

GreyImage LocalThreshold(const GreyImage& image, int margin) {
    const int w = image.width, h = image.height;
    // Sums over the rectangle up to each pixel, one row and column of zeros first.
    std::vector<std::uint32_t> sums(Size(w + 1, h + 1), 0);
    for (int y = 0; y < h; ++y) {
        std::uint32_t row = 0;
        for (int x = 0; x < w; ++x) {
            row += image.pixels[Size(w, y) + static_cast<std::size_t>(x)];
            sums[Size(w + 1, y + 1) + static_cast<std::size_t>(x + 1)] =
                sums[Size(w + 1, y) + static_cast<std::size_t>(x + 1)] + row;
        }
    }
    const int half = std::max(8, std::min(w, h) / 24);
    GreyImage out{w, h, std::vector<std::uint8_t>(Size(w, h), 255)};
    for (int y = 0; y < h; ++y) {
        const int top = std::max(0, y - half), bottom = std::min(h, y + half + 1);
        const std::uint32_t* above = &sums[Size(w + 1, top)];
        const std::uint32_t* below = &sums[Size(w + 1, bottom)];
        const std::uint8_t* in = &image.pixels[Size(w, y)];
        std::uint8_t* row = &out.pixels[Size(w, y)];
        for (int x = 0; x < w; ++x) {
            const auto left = static_cast<std::size_t>(std::max(0, x - half));
            const auto right = static_cast<std::size_t>(std::min(w, x + half + 1));
            const std::int64_t sum = static_cast<std::int64_t>(below[right]) - static_cast<std::int64_t>(below[left]) -
                                     static_cast<std::int64_t>(above[right]) + static_cast<std::int64_t>(above[left]);
            const int area = static_cast<int>(right - left) * (bottom - top);
            const double mean = static_cast<double>(sum) / area;
            const double v = in[x];
            // Darker than the neighbourhood by a share of it, and by more
            // than noise: flat areas stay white however dim. Both tests are
            // made for every pixel without a branch: on a photo's grain their
            // outcome is a coin's toss, which costs a branch more than they do.
            const bool dark = (v < mean * 0.85) & (v < mean - margin);
            row[x] = dark ? 0 : 255;
        }
    }
    return out;
}

GreyImage Thickened(const GreyImage& image, int by) {
    const int w = image.width, h = image.height;
    // A window of a negative radius holds nothing and leaves every pixel
    // white; one wider than the image holds all of it, so the radius is cut
    // to the image's size.
    if (by < 0) return {w, h, std::vector<std::uint8_t>(image.pixels.size(), 255)};
    if (w == 0 || h == 0) return image;
    const auto width = static_cast<std::size_t>(w), height = static_cast<std::size_t>(h);
    // Both passes run down columns a whole row at a time, all along memory:
    // the rows' pass on the image turned over its diagonal, which turns
    // back for the columns'.
    std::vector<std::uint8_t> padded, before, after;
    const auto across = static_cast<std::size_t>(std::min(by, w - 1));
    padded.assign((width + 2 * across) * height, 255);
    Transpose(image.pixels.data(), width, height, &padded[across * height]);
    std::vector<std::uint8_t> rows(width * height);
    LeastOfRuns(padded.data(), width, height, across, rows.data(), before, after);
    const auto down = static_cast<std::size_t>(std::min(by, h - 1));
    padded.assign((height + 2 * down) * width, 255);
    Transpose(rows.data(), height, width, &padded[down * width]);
    GreyImage out{w, h, std::vector<std::uint8_t>(width * height)};
    LeastOfRuns(padded.data(), height, width, down, out.pixels.data(), before, after);
    return out;
}

double TextAngle(const GreyImage& image) {
    const GreyImage small = Shrunk(image, std::max(1, (std::max(image.width, image.height) + 499) / 500));
    const int w = small.width, h = small.height;
    if (w < 8 || h < 8) return 0;
    // The points where the grey changes across a row: the tops and bottoms
    // of strokes and the edges of plates, which all lie along the text.
    struct Point {
        float x, y;
    };
    std::vector<Point> points;
    std::vector<int> strengths;
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            int up = small.pixels[Size(w, y - 1) + static_cast<std::size_t>(x)];
            int down = small.pixels[Size(w, y + 1) + static_cast<std::size_t>(x)];
            int left = small.pixels[Size(w, y) + static_cast<std::size_t>(x - 1)];
            int right = small.pixels[Size(w, y) + static_cast<std::size_t>(x + 1)];
            strengths.push_back(std::abs(down - up) + std::abs(right - left));
        }
    }
    std::vector<int> sorted = strengths;
    const std::size_t keep = sorted.size() / 12;
    std::nth_element(sorted.begin(), sorted.end() - static_cast<std::ptrdiff_t>(keep + 1), sorted.end());
    const int threshold = std::max(24, sorted[sorted.size() - keep - 1]);
    for (int y = 1, i = 0; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x, ++i)
            if (strengths[static_cast<std::size_t>(i)] >= threshold)
                points.push_back({static_cast<float>(x), static_cast<float>(y)});
    if (points.size() < 50) return 0;
    const int diagonal = static_cast<int>(std::hypot(w, h)) + 2;
    std::vector<int> bins(static_cast<std::size_t>(2 * diagonal));
    auto score = [&](double degrees) {
        const double radians = degrees * std::numbers::pi / 180;
        const auto s = static_cast<float>(std::sin(radians)), c = static_cast<float>(std::cos(radians));
        std::fill(bins.begin(), bins.end(), 0);
        for (const Point& p : points) ++bins[static_cast<std::size_t>(static_cast<int>(p.y * c + p.x * s) + diagonal)];
        double sum = 0;
        for (int b : bins) sum += static_cast<double>(b) * b;
        return sum;
    };
    double best = 0, most = -1;
    for (double a = -45; a <= 45; a += 1.5) {
        if (double s = score(a); s > most) {
            most = s;
            best = a;
        }
    }
    const double coarse = best;
    for (double a = coarse - 1.25; a <= coarse + 1.25; a += 0.25) {
        if (double s = score(a); s > most) {
            most = s;
            best = a;
        }
    }
    return best;
}

Levelled Level(const GreyImage& image, double angle) {
    Levelled out;
    out.angle = angle;
    const double radians = angle * std::numbers::pi / 180;
    out.cosine = std::cos(radians);
    out.sine = std::sin(radians);
    const int w = image.width, h = image.height;
    const int nw = static_cast<int>(std::ceil(w * std::abs(out.cosine) + h * std::abs(out.sine)));
    const int nh = static_cast<int>(std::ceil(w * std::abs(out.sine) + h * std::abs(out.cosine)));
    out.ocx = w / 2.0;
    out.ocy = h / 2.0;
    out.cx = nw / 2.0;
    out.cy = nh / 2.0;
    auto histogram = Histogram(image);
    const auto fill = static_cast<std::uint8_t>(Percentile(histogram, image.pixels.size(), 0.5));
    out.image = {nw, nh, std::vector<std::uint8_t>(Size(nw, nh), fill)};
    // ToOriginal's terms for each column and row, summed in its order.
    std::vector<double> acrossX(static_cast<std::size_t>(nw)), downX(static_cast<std::size_t>(nw));
    for (int x = 0; x < nw; ++x) {
        acrossX[static_cast<std::size_t>(x)] = out.cosine * (x - out.cx);
        downX[static_cast<std::size_t>(x)] = -out.sine * (x - out.cx);
    }
    for (int y = 0; y < nh; ++y) {
        const double acrossY = out.sine * (y - out.cy), downY = out.cosine * (y - out.cy);
        std::uint8_t* row = &out.image.pixels[Size(nw, y)];
        for (int x = 0; x < nw; ++x) {
            const double ox = acrossX[static_cast<std::size_t>(x)] + acrossY + out.ocx;
            const double oy = downX[static_cast<std::size_t>(x)] + downY + out.ocy;
            // Off the image to the left or top; elsewhere truncation is the
            // floor, without a call for it.
            if (ox < 0 || oy < 0) continue;
            const int x0 = static_cast<int>(ox), y0 = static_cast<int>(oy);
            if (x0 + 1 >= w || y0 + 1 >= h) continue;
            const double fx = ox - x0, fy = oy - y0;
            const std::uint8_t* p = &image.pixels[Size(w, y0) + static_cast<std::size_t>(x0)];
            const double top = p[0] * (1 - fx) + p[1] * fx;
            const double bottom = p[w] * (1 - fx) + p[w + 1] * fx;
            row[x] = static_cast<std::uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
        }
    }
    return out;
}

}  // namespace tarvex::server
