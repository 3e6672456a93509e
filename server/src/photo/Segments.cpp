#include "photo/Segments.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "photo/PhotoImages.h"

namespace tarvex::server {

namespace {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

std::size_t At(const GreyImage& image, int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
}

// The boxes of the 8-connected dark regions of a black-and-white image.
std::vector<Box> Regions(const GreyImage& binary) {
    std::vector<std::uint8_t> seen(binary.pixels.size(), 0);
    std::vector<std::pair<int, int>> stack;
    std::vector<Box> boxes;
    for (int y = 0; y < binary.height; ++y) {
        for (int x = 0; x < binary.width; ++x) {
            if (binary.pixels[At(binary, x, y)] != 0 || seen[At(binary, x, y)]) continue;
            Box box{x, y, x, y};
            seen[At(binary, x, y)] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                box.left = std::min(box.left, cx);
                box.right = std::max(box.right, cx);
                box.top = std::min(box.top, cy);
                box.bottom = std::max(box.bottom, cy);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= binary.width || ny >= binary.height) continue;
                        const std::size_t n = At(binary, nx, ny);
                        if (binary.pixels[n] != 0 || seen[n]) continue;
                        seen[n] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            boxes.push_back(box);
        }
    }
    return boxes;
}

// The pieces of one character as one box: the bars of an L, a 1 or a 7 do
// not touch where a middle bar would join them. Pieces of one character
// share most of their width and lie one above the other; a frame's edge
// above a character does not join it, as the two would be wider than tall.
std::vector<Box> Merged(std::vector<Box> boxes) {
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < boxes.size() && !again; ++i) {
            for (std::size_t k = i + 1; k < boxes.size(); ++k) {
                Box& a = boxes[i];
                const Box& b = boxes[k];
                const int shared = std::min(a.right, b.right) - std::max(a.left, b.left);
                const int gap = std::max(a.top, b.top) - std::min(a.bottom, b.bottom);
                if (shared * 2 < std::min(a.Width(), b.Width()) || gap * 3 > std::max(a.Height(), b.Height())) continue;
                const Box both{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                               std::max(a.bottom, b.bottom)};
                // A character stands taller than it is wide.
                if (both.Width() * 10 > both.Height() * 9) continue;
                a = both;
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(k));
                again = true;
                break;
            }
        }
    }
    return boxes;
}

// The share of dark pixels in a rectangle given in shares of the box, its
// left and right moved by the slant at its height.
double DarkShare(const GreyImage& binary, const Box& box, double slant, double x0, double x1, double y0, double y1) {
    const double w = box.Width() - slant, h = box.Height();
    const double shift = slant * (1 - (y0 + y1) / 2);
    const int left = static_cast<int>(box.left + shift + x0 * w), right = static_cast<int>(box.left + shift + x1 * w);
    const int top = static_cast<int>(box.top + y0 * h), bottom = static_cast<int>(box.top + y1 * h);
    int dark = 0, all = 0;
    for (int y = std::max(0, top); y <= std::min(binary.height - 1, bottom); ++y) {
        for (int x = std::max(0, left); x <= std::min(binary.width - 1, right); ++x) {
            ++all;
            dark += binary.pixels[At(binary, x, y)] == 0;
        }
    }
    return all ? static_cast<double>(dark) / all : 0;
}

// Segments a to g, each a bit, of the characters displays show.
constexpr std::array<std::pair<char, std::string_view>, 18> Shapes = {{{'0', "abcdef"},
                                                                       {'1', "bc"},
                                                                       {'2', "abdeg"},
                                                                       {'3', "abcdg"},
                                                                       {'4', "bcfg"},
                                                                       {'5', "acdfg"},
                                                                       {'6', "acdefg"},
                                                                       {'7', "abc"},
                                                                       {'8', "abcdefg"},
                                                                       {'9', "abcdfg"},
                                                                       {'A', "abcefg"},
                                                                       {'C', "adef"},
                                                                       {'E', "adefg"},
                                                                       {'F', "aefg"},
                                                                       {'H', "bcefg"},
                                                                       {'L', "def"},
                                                                       {'P', "abefg"},
                                                                       {'U', "bcdef"}}};

int Mask(std::string_view segments) {
    int mask = 0;
    for (char s : segments) mask |= 1 << (s - 'a');
    return mask;
}

// Where each segment lies in a character's box: left, right, top, bottom shares.
struct Zone {
    double x0, x1, y0, y1;
};
constexpr std::array<Zone, 7> Zones = {{
    {0.3, 0.7, 0.0, 0.16},   // a
    {0.7, 1.0, 0.15, 0.38},  // b
    {0.7, 1.0, 0.62, 0.85},  // c
    {0.3, 0.7, 0.84, 1.0},   // d
    {0.0, 0.3, 0.62, 0.85},  // e
    {0.0, 0.3, 0.15, 0.38},  // f
    {0.3, 0.7, 0.38, 0.62},  // g
}};

// The character a box shows, when its segments are clearly lit or dark and
// the holes between them are empty; a filled shape is no character.
std::optional<char> Character(const GreyImage& binary, const Box& box) {
    if (box.Width() * 3 < box.Height()) {
        // Only the right-hand bars: a one, upright or slanted, so dark across
        // nearly every row of it.
        int rows = 0, dark = 0;
        for (int y = box.top + box.Height() / 10; y <= box.bottom - box.Height() / 10; ++y, ++rows)
            for (int x = std::max(0, box.left); x <= std::min(binary.width - 1, box.right); ++x)
                if (binary.pixels[At(binary, x, y)] == 0) {
                    ++dark;
                    break;
                }
        return rows > 0 && dark * 10 >= rows * 8 ? std::optional<char>('1') : std::nullopt;
    }
    for (double slant : {0.0, 0.05, 0.1, 0.15, 0.2}) {
        const double pixels = slant * box.Height();
        if (DarkShare(binary, box, pixels, 0.38, 0.62, 0.22, 0.34) > 0.2 ||
            DarkShare(binary, box, pixels, 0.38, 0.62, 0.66, 0.78) > 0.2)
            continue;
        int mask = 0;
        bool clear = true;
        for (std::size_t s = 0; s < Zones.size(); ++s) {
            const Zone& z = Zones[s];
            const double share = DarkShare(binary, box, pixels, z.x0, z.x1, z.y0, z.y1);
            if (share > 0.3) {
                mask |= 1 << s;
            } else if (share > 0.15) {
                clear = false;
            }
        }
        if (!clear) continue;
        for (const auto& [c, segments] : Shapes)
            if (Mask(segments) == mask) return c;
    }
    return std::nullopt;
}

// Whether a minus stands between two characters: a bar as wide as a
// segment, at half their height, and nothing else there.
bool DashBetween(const std::vector<Box>& regions, const Box& before, const Box& after) {
    const int h = std::max(before.Height(), after.Height());
    const int middle = (before.top + before.bottom + after.top + after.bottom) / 4;
    return std::any_of(regions.begin(), regions.end(), [&](const Box& r) {
        return r.left > before.right && r.right < after.left && r.Width() * 2 > r.Height() * 3 && r.Height() * 3 < h &&
               r.Width() * 4 > h && std::abs((r.top + r.bottom) / 2 - middle) * 6 < h;
    });
}

// The runs of one joining of the bars.
std::vector<PhotoWord> ReadSegmentsJoinedBy(const GreyImage& binary, const std::vector<Box>& apart, int by) {
    const GreyImage& image = binary;
    // The bars of one character joined, and no more: the gaps between
    // characters are some five times those between their bars.
    const GreyImage joined = Thickened(binary, by);
    const std::vector<Box> regions = Regions(joined);
    const int least = image.height / 20;
    std::vector<Box> pieces;
    for (const Box& r : regions)
        if (r.Height() * 3 >= least) pieces.push_back(r);
    std::vector<Box> tall;
    for (const Box& r : Merged(std::move(pieces)))
        if (r.Height() >= least && r.Height() < image.height / 2 && r.Width() * 6 >= r.Height() &&
            r.Width() <= r.Height() * 1.2 && r.left > 0 && r.top > 0 && r.right + 1 < image.width &&
            r.bottom + 1 < image.height)
            tall.push_back(r);
    std::sort(tall.begin(), tall.end(), [](const Box& a, const Box& b) { return a.left < b.left; });
    std::vector<bool> used(tall.size(), false);
    std::vector<PhotoWord> words;
    for (std::size_t i = 0; i < tall.size(); ++i) {
        if (used[i]) continue;
        // A run: boxes of one height side by side, each within two
        // characters' pitch of the one before.
        std::vector<std::size_t> run{i};
        for (std::size_t k = i + 1; k < tall.size(); ++k) {
            const Box& last = tall[run.back()];
            const Box& next = tall[k];
            const int h = std::max(last.Height(), next.Height());
            if (std::abs(next.Height() - last.Height()) * 4 > h || std::abs(next.bottom - last.bottom) * 5 > h)
                continue;
            // A minus between two characters takes a character's place.
            const int gap = next.left - last.right;
            if (gap > h * 1.3 && (gap > h * 2.5 || !DashBetween(regions, last, next))) break;
            run.push_back(k);
        }
        if (run.size() < 2) continue;
        std::string text;
        Box all = tall[run.front()];
        bool read = true;
        for (std::size_t n = 0; n < run.size() && read; ++n) {
            const Box& box = tall[run[n]];
            // The box of the bars themselves, without the thickening.
            Box bars{box.left + by, box.top + by, box.right - by, box.bottom - by};
            auto c = Character(binary, bars);
            if (!c) {
                read = false;
                break;
            }
            if (n > 0) {
                // A minus or a point between this character and the one before.
                const Box& before = tall[run[n - 1]];
                // Sizes of the bars themselves, without the thickening; a one
                // may stand shorter than the character before it.
                const int h = std::max(before.Height(), box.Height()) - 2 * by;
                for (const Box& joinedRegion : regions) {
                    const Box r{joinedRegion.left + by, joinedRegion.top + by, joinedRegion.right - by,
                                joinedRegion.bottom - by};
                    // Past the middle of the character before: a slanted
                    // display sets its point under that one's right edge.
                    if (r.left < before.left + before.Width() / 2 || r.right > box.left + h / 10 || r.Height() * 3 > h)
                        continue;
                    const int middle = (r.top + r.bottom) / 2;
                    if (r.Width() * 2 > r.Height() * 3 && std::abs(middle - (box.top + box.bottom) / 2) * 6 < h) {
                        text += '-';
                    } else if (r.Width() * 3 < h && box.bottom - by - r.bottom < h / 6 && r.Width() <= r.Height() * 2 &&
                               r.Height() <= r.Width() * 2 && r.Width() * 12 >= h) {
                        text += '.';
                    }
                }
                // After a code's letter (F.01, H.93), where the joining made
                // the point part of the letter beside it: a square dot in the
                // bars as they are, a bar's width across.
                const char last = text.empty() ? '0' : text.back();
                if (last >= 'A' && last <= 'Z' && std::any_of(apart.begin(), apart.end(), [&](const Box& r) {
                        const int centre = (r.left + r.right) / 2;
                        return centre > before.left + before.Width() * 2 / 3 && centre < box.left + box.Width() / 4 &&
                               r.Width() * 5 <= h && r.Height() * 5 <= h && r.Width() * 12 >= h &&
                               r.Height() * 12 >= h && r.Width() * 5 <= r.Height() * 7 &&
                               r.Height() * 5 <= r.Width() * 7 && std::abs(box.bottom - by - r.bottom) * 8 < h;
                    }))
                    text += '.';
            }
            text += *c;
            all.right = std::max(all.right, box.right);
            all.top = std::min(all.top, box.top);
            all.bottom = std::max(all.bottom, box.bottom);
        }
        // A display lights one point in a code at most: more are the
        // corners of its bars.
        if (std::count(text.begin(), text.end(), '.') > 1) std::erase(text, '.');
        // Ones alone are as likely a frame's edges or a panel's grooves.
        if (!read || std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            text.find_first_not_of("1-.") == std::string::npos)
            continue;
        for (std::size_t n : run) used[n] = true;
        words.push_back({text, all.left, all.top, all.right, all.bottom, 0, 90});
    }
    return words;
}

}  // namespace

std::vector<PhotoWord> ReadSegments(const GreyImage& image) {
    // Lit segments stand out far from their screen; noise does not, once
    // the speckle of a dim or noisy photo is evened out.
    const GreyImage binary = LocalThreshold(Smoothed(Stretched(image), std::max(1, image.height / 500)), 40);
    // Joining the bars of large characters would fill the holes of small
    // ones: both are tried, and a run read both ways is one word.
    const std::vector<Box> apart = Regions(binary);
    std::vector<PhotoWord> words = ReadSegmentsJoinedBy(binary, apart, std::max(2, image.height / 160));
    for (PhotoWord& word : ReadSegmentsJoinedBy(binary, apart, std::max(1, image.height / 400))) {
        // Where the wider joining read a run, the narrower one sees the
        // same bars in more pieces: the corner of a bar taken for a point.
        bool known = std::any_of(words.begin(), words.end(), [&](const PhotoWord& w) {
            return w.left < word.right && word.left < w.right && w.top < word.bottom && word.top < w.bottom;
        });
        if (!known) words.push_back(std::move(word));
    }
    // Each run a line of its own.
    for (std::size_t n = 0; n < words.size(); ++n) words[n].line = static_cast<int>(n) + 1;
    return words;
}

}  // namespace tarvex::server
