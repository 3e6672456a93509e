// What the offline engine reads from a photo: rendered photos of a drive
// display, a nameplate and a panel label with what each must give, one photo
// of each kind of scene bench/ocr/make-photos renders (scenes/, each with the
// truth it was rendered with), and the recognizer's words with their
// confusions and gaps.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "FakeWaitClock.h"
#include "TestService.h"
#include "engines/OfflineEngine.h"
#include "photo/JpegBounds.h"
#include "photo/PhotoFindings.h"
#include "photo/PhotoReader.h"
#include "photo/Segments.h"
#include "safety/SafetyGate.h"

#ifndef TARVEX_TEST_PHOTOS
#error "TARVEX_TEST_PHOTOS must name the folder of test photos"
#endif

namespace tarvex::server {
namespace {

// A missing file fails the test but still returns an empty string: the function returns a value,
// so it can't use ASSERT. The test then runs on with no bytes.
std::string Photo(const std::string& name) {
    std::ifstream in(std::string(TARVEX_TEST_PHOTOS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    // The empty braces are the end-of-stream iterator, so the whole file is taken byte by byte,
    // zero bytes and line ends included.
    return {std::istreambuf_iterator<char>(in), {}};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Parsing throws on text that is not JSON, so a missing or broken truth file ends the test here
// instead of giving empty expectations that would pass.
nlohmann::json Truth(const std::string& scene) { return nlohmann::json::parse(Photo("scenes/" + scene + ".json")); }

// Whether a mark's centre lies inside a box given in the photo's pixels.
bool Inside(const Mark& mark, const nlohmann::json& truth, const nlohmann::json& box) {
    // Marks are in thousandths of the photo's width and height, boxes in pixels as left, top,
    // right, bottom. A mark at x 500 on a photo 720 wide is pixel 360. A centre on the box's
    // border counts as inside.
    const double x = mark.x / 1000 * truth["width"].get<double>();
    const double y = mark.y / 1000 * truth["height"].get<double>();
    return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
}

// The pointer leads into the caller's vector and holds only while that vector lives unchanged;
// null means no finding has exactly this text.
const PhotoFinding* Named(const std::vector<PhotoFinding>& findings, const std::string& text) {
    for (const PhotoFinding& finding : findings)
        if (finding.text == text) return &finding;
    return nullptr;
}

// Keeps order and duplicates, so comparing the result with a list also catches a finding given
// twice or in another place.
std::vector<std::string> Texts(const std::vector<PhotoFinding>& findings) {
    std::vector<std::string> texts;
    for (const PhotoFinding& finding : findings) texts.push_back(finding.text);
    return texts;
}

// One reader and one engine for all cases, as the service keeps them; both
// go before the program ends, while the recognizer's library is still whole.
class PhotoTest : public ::testing::Test {
protected:
    // Runs once before the first case of the suite, not before each one, so the reader and engine
    // are built a single time.
    static void SetUpTestSuite() {
        reader = std::make_unique<PhotoReader>();
        engine = std::make_unique<OfflineEngine>();
    }
    static void TearDownTestSuite() {
        reader.reset();
        engine.reset();
    }
    static PhotoReader& Reader() { return *reader; }
    static OfflineEngine& Engine() { return *engine; }

private:
    // Static because googletest makes a new fixture object for each case; members of the object
    // would be rebuilt every time. The accessors above dereference them and so hold only between
    // the suite's set-up and tear-down.
    static inline std::unique_ptr<PhotoReader> reader;
    static inline std::unique_ptr<OfflineEngine> engine;
};

TEST_F(PhotoTest, EachPhotoGivesItsCodesAndRatings) {
    const struct {
        const char* photo;
        std::vector<std::string> codes;
        const char* make;
        const char* model;
        std::vector<std::string> ratings;
    } cases[] = {
        {"display.jpg", {"F0004"}, "", "", {}},
        {"label.jpg", {"16#8012"}, "", "", {}},  // its single "24 V DC" is no nameplate
        {"nameplate.jpg",
         {},
         "KESTREL MOTORS",
         "KM132M-4",
         {"400 V", "7.5 kW", "15.2 A", "1455 rpm", "50 Hz", "cos φ 0.84", "IP55"}},
        {"blank.jpg", {}, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        // The two steps of a reading: the reader turns the bytes into words with boxes, and
        // FindInPhoto sorts those words into codes, make, model and ratings. Later tests feed the
        // second step with words made by hand.
        PhotoFindings found = FindInPhoto(Reader().Read(Photo(c.photo)));
        EXPECT_EQ(Texts(found.codes), c.codes);
        EXPECT_EQ(found.make, c.make);
        EXPECT_EQ(found.model.text, c.model);
        EXPECT_EQ(Texts(found.ratings), c.ratings);
    }
}

TEST_F(PhotoTest, EachKindOfSceneGivesWhatItPrintsMarkedWherePrinted) {
    for (const char* scene : {"led_segments", "lcd_segments", "drive_display", "hmi_banner", "us_nameplate",
                              "iec_nameplate", "breaker_label", "fuse_label", "part_label", "wire_tag", "pipe_tag",
                              "warning_label", "no_text_texture", "no_text_housing"}) {
        SCOPED_TRACE(scene);
        const nlohmann::json truth = Truth(scene);
        PhotoFindings found = FindInPhoto(Reader().Read(Photo(std::string("scenes/") + scene + ".jpg")));
        std::vector<std::string> printedCodes;
        for (const auto& printed : truth["findings"]) {
            const std::string text = printed["text"];
            const std::string kind = printed["kind"];
            if (kind == "code") printedCodes.push_back(text);
            // The kind picks the list to search, so a code that lands among the parts counts as
            // missing. A kind that is neither code nor rating is looked for among the parts.
            const auto& among = kind == "code" ? found.codes : kind == "rating" ? found.ratings : found.parts;
            const PhotoFinding* finding = Named(among, text);
            // Must stop here, as the finding is dereferenced below. It ends the whole test, so
            // scenes after the failing one are not tried.
            ASSERT_TRUE(finding) << kind << " " << text;
            // For a part only the text is checked, not the place of its mark.
            if (kind != "part") {
                EXPECT_TRUE(Inside(finding->mark, truth, printed["box"])) << text;
            }
        }
        // Nothing is found that was not printed: no code from texture or tags.
        EXPECT_EQ(Texts(found.codes), printedCodes);
        // Extra codes are caught above, but extra ratings or parts are not. Only a scene printed
        // without any words must give no findings at all.
        if (truth["words"].empty()) {
            EXPECT_TRUE(found.Empty());
        }
    }
}

TEST_F(PhotoTest, WhatCannotBeDecodedIsNotRead) {
    // In these literals a hex escape takes in every hex digit after it: "\xe0garbage" works
    // because g is none. Text starting with a to f would have to go in a literal of its own.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"markers only", "\xff\xd8\xff\xd9"},
        {"garbage between the markers", "\xff\xd8\xff\xe0garbage, not a picture at all\xff\xd9"},
        {"a photo cut short", Photo("display.jpg").substr(0, 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both levels are checked: preparing gives no picture, and the reader turns that into a
        // text without words, so its callers need no case of their own for a broken photo.
        EXPECT_FALSE(PrepareForReading(c.bytes));
        EXPECT_TRUE(Reader().Read(c.bytes).words.empty());
    }
}

// A few hundred bytes of headers for a picture of the given size: its
// frame (progressive or not, each component's sampling), tables, and a
// first scan over scanComponents of them, with a little entropy data.
std::string JpegHeaders(int width, int height, bool progressive, std::vector<int> sampling, int scanComponents) {
    // A JPEG segment is 0xFF, the marker, a two-byte length with the high byte first, then the
    // body. The length counts its own two bytes: the 65-byte quantization table below is written
    // as 67, the bytes 0x00 0x43.
    auto segment = [](int marker, const std::string& body) {
        std::string out{'\xff', static_cast<char>(marker)};
        out += static_cast<char>((body.size() + 2) >> 8);
        out += static_cast<char>((body.size() + 2) & 0xff);
        return out + body;
    };
    // Frame header: 8 bits a sample, then height before width, each high byte first, then the
    // number of components. A side of 10000 is 0x2710 and goes out as 0x27 0x10.
    std::string frame{8,
                      static_cast<char>(height >> 8),
                      static_cast<char>(height & 0xff),
                      static_cast<char>(width >> 8),
                      static_cast<char>(width & 0xff),
                      static_cast<char>(sampling.size())};
    // Three bytes a component: its number from 1, its sampling with the horizontal factor in the
    // high half and the vertical in the low (0x22 is two each way), and quantization table 0.
    for (std::size_t c = 0; c < sampling.size(); ++c)
        frame += {static_cast<char>(c + 1), static_cast<char>(sampling[c]), 0};
    // The smallest Huffman table: its class and number, sixteen counts of codes by length (one
    // code of length 1, then fifteen zeros), and that code's symbol, 0. The braces list
    // characters, while the parentheses give a count and a character; swapping them would change
    // the bytes.
    std::string huffman = std::string{0x00, 1} + std::string(15, '\0') + std::string(1, '\0');
    // The scan names the first components by the numbers the frame gave them. Fewer than the frame
    // has means that more scans must follow, so a decoder has to keep coefficients for the whole
    // image.
    std::string scan{static_cast<char>(scanComponents)};
    for (int c = 0; c < scanComponents; ++c) scan += {static_cast<char>(c + 1), 0};
    // The range of coefficients in this scan: a progressive picture's first scan holds only the
    // first of each block (0 to 0), a baseline scan all 64 (0 to 63).
    scan += progressive ? std::string{0, 0, 0} : std::string{0, 63, 0};
    return "\xff\xd8" + segment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
           segment(progressive ? 0xC2 : 0xC0, frame) + segment(0xC4, huffman) +
           segment(0xC4, std::string{0x10, 1} + std::string(15, '\0') + std::string(1, '\0')) + segment(0xDA, scan) +
           std::string(200, '\0') + "\xff\xd9";
}

// Each bomb is refused from its headers: decoded, it would take hundreds of
// megabytes (a child process measures what the attempt took at its peak).
TEST_F(PhotoTest, PicturesThatWouldTakeTooMuchMemoryAreRefusedBeforeDecoding) {
    // The first two need buffers for the whole image: 1250 x 1250 blocks x 3 components x 128
    // bytes is 600 MB, and 1125 x 1125 x 3 x 128 is 486 MB. The third is baseline but has
    // 3600000000 pixels, more than a signed 32-bit integer holds, so the size must not be
    // multiplied in one.
    const struct {
        const char* what;
        std::string bytes;
    } bombs[] = {
        {"progressive, 10000 x 10000", JpegHeaders(10000, 10000, true, {0x11, 0x11, 0x11}, 3)},
        {"one component per scan, 9000 x 9000", JpegHeaders(9000, 9000, false, {0x11, 0x11, 0x11}, 1)},
        {"baseline, 60000 x 60000", JpegHeaders(60000, 60000, false, {0x22, 0x11, 0x11}, 3)},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.what);
        // The headers must be readable, or a refusal below could come from a malformed file and
        // not from its size.
        ASSERT_TRUE(JpegDecodingCost(bomb.bytes));
        // The peak that getrusage reports never goes down, so in this process an earlier high peak
        // could hide what the attempt took. A child also keeps a decoder that crashes from ending
        // the test run.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            // Status 0 needs both: the picture refused, and the peak grown by less than 64 MB. The
            // child leaves through _exit so that the parent's exit handlers and buffered output
            // don't run a second time in it.
            auto prepared = PrepareForReading(bomb.bytes);
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            // ru_maxrss is in kilobytes.
            _exit(!prepared && after.ru_maxrss - before.ru_maxrss < 64 * 1024 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal did not exit by itself, so a crash or a kill for want of
        // memory fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "decoded, or tried at a great cost";
    }
    // What a phone sends is within the bounds.
    auto photo = JpegDecodingCost(Photo("nameplate.jpg"));
    ASSERT_TRUE(photo);
    EXPECT_FALSE(photo->wholeImageBuffers);
    // A progressive photo needs whole-image buffers too, so the kind of file alone is no reason to
    // refuse it; the amount is.
    auto twelveMegapixels = JpegDecodingCost(JpegHeaders(4000, 3000, true, {0x22, 0x11, 0x11}, 3));
    ASSERT_TRUE(twelveMegapixels);
    EXPECT_TRUE(twelveMegapixels->wholeImageBuffers);
    // Sampling of 2 x 2 makes units of 16 x 16 pixels: 4000 / 16 = 250 across and 3000 / 16 =
    // 187.5, rounded up to 188 down. The first component has two blocks each way in a unit (500 x
    // 376), the others one (250 x 188). At 64 coefficients of two bytes that is 282000 x 128 =
    // 36096000 bytes.
    EXPECT_EQ(twelveMegapixels->coefficientBytes, (500u * 376 + 2u * 250 * 188) * 128);
}

// A line of words with boxes, 30 pixels tall, on a 1000 x 1000 photo.
PhotoText Line(const std::vector<std::pair<std::string, int>>& words, int line = 1) {
    // Each word is given by its text and left edge and is 20 pixels wide per byte, so the tests
    // set the gaps: "F" at 100 ends at 120, and "0004" at 130 leaves 10 pixels between them. A
    // character of two bytes in UTF-8 counts twice.
    PhotoText text{1000, 1000, {}};
    for (const auto& [word, left] : words) {
        int width = static_cast<int>(word.size()) * 20;
        text.words.push_back({word, left, 100, left + width, 130, line});
    }
    return text;
}

// A display's characters drawn bar by bar, slanted by the share of their
// height given, dark on light, with grain: the bars a to g of each, a point
// after the character before it, a minus in a character's place.
GreyImage SegmentDisplay(const std::string& text, double slant, int ground, int lit) {
    // Characters start 90 pixels apart and are 64 wide, which leaves 26 between them. The gap of 3
    // at the ends of the bars keeps them from touching: b covers rows 3 to 47, c rows 53 to 97.
    constexpr int Width = 64, Height = 100, Bar = 14, Gap = 3, Pitch = 90;
    // Only the characters listed can be drawn: any other except the point makes the lookup below
    // throw.
    const std::map<char, std::string> bars = {{'0', "abcdef"}, {'1', "bc"},     {'2', "abdeg"},   {'4', "bcfg"},
                                              {'5', "acdfg"},  {'6', "acdefg"}, {'8', "abcdefg"}, {'9', "abcdfg"},
                                              {'A', "abcefg"}, {'C', "adef"},   {'E', "adefg"},   {'F', "aefg"},
                                              {'-', "g"}};
    // A margin of 60 pixels all round. It also takes up the slant: at 0.12 the top of a character
    // moves 12 pixels to the right, so the last one stays inside the image.
    GreyImage image{Pitch * static_cast<int>(text.size()) + 120, Height + 120, {}};
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
                        static_cast<std::uint8_t>(ground));
    auto fill = [&](int x0, int y0, int left, int top, int right, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                // Rows move right in proportion to their height above the base: not at all at the
                // bottom, by slant x 100 pixels at the top.
                const int shifted = x0 + x + static_cast<int>(slant * (Height - y));
                image.pixels[static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(shifted)] = static_cast<std::uint8_t>(lit);
            }
    };
    int x0 = 60;
    for (char c : text) {
        if (c == '.') {
            // The position has already moved on to the next character, so one pitch is taken back
            // to put the point 6 pixels right of the one before. The continue keeps the point from
            // using up a place.
            fill(x0 - Pitch + Width + 6, 60, 0, Height - Bar, Bar, Height);
            continue;
        }
        for (char bar : bars.at(c)) {
            const int half = Height / 2;
            switch (bar) {
                case 'a':
                    fill(x0, 60, Bar + Gap, 0, Width - Bar - Gap, Bar);
                    break;
                case 'b':
                    fill(x0, 60, Width - Bar, Gap, Width, half - Gap);
                    break;
                case 'c':
                    fill(x0, 60, Width - Bar, half + Gap, Width, Height - Gap);
                    break;
                case 'd':
                    fill(x0, 60, Bar + Gap, Height - Bar, Width - Bar - Gap, Height);
                    break;
                case 'e':
                    fill(x0, 60, 0, half + Gap, Bar, Height - Gap);
                    break;
                case 'f':
                    fill(x0, 60, 0, Gap, Bar, half - Gap);
                    break;
                case 'g':
                    fill(x0, 60, Bar + Gap, half - Bar / 2, Width - Bar - Gap, half + Bar / 2);
                    break;
            }
        }
        x0 += Pitch;
    }
    // Grain, the same each run.
    std::uint32_t state = 12345;
    // The top four bits of the state give 0 to 15, so each pixel moves by -8 to 7; the clamp keeps
    // it from wrapping round. In the dim case (ground 90, lit 60) at least 82 - 67 = 15 levels
    // still part the two.
    for (std::uint8_t& v : image.pixels) {
        state = state * 1664525 + 1013904223;
        v = static_cast<std::uint8_t>(std::clamp(int(v) + static_cast<int>(state >> 28) - 8, 0, 255));
    }
    return image;
}

TEST_F(PhotoTest, SegmentDisplaysAreReadBarByBar) {
    const struct {
        const char* what;
        std::string shown;
        double slant;
        int ground, lit;
    } cases[] = {
        {"upright", "E6281", 0, 220, 30},
        {"slanted, a one and a point under the slant", "F.19", 0.12, 220, 30},
        {"a minus taking a character's place", "CF-12", 0, 220, 30},
        {"dim and slanted", "A45", 0.1, 90, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> read;
        for (const PhotoWord& word : ReadSegments(SegmentDisplay(c.shown, c.slant, c.ground, c.lit)))
            read.push_back(word.text);
        // Exactly one word is wanted, so a point, a minus or the wide space beside a narrow 1 must
        // neither split the display nor be dropped.
        EXPECT_EQ(read, std::vector<std::string>{c.shown});
    }
}

TEST_F(PhotoTest, CodesAreFoundThroughSegmentGapsAndLookalikes) {
    // The code comes out in its corrected form, and the correction depends on the place: O becomes
    // 0 among digits, while 0 before C becomes O. Pieces join over a gap of 10 pixels but not over
    // 180. A bare number counts only after a word such as ALARM, ALM or ERR, and short tags like
    // F1 or K12 are left alone.
    const struct {
        const char* what;
        PhotoText text;
        std::vector<std::string> codes;
    } cases[] = {
        {"as printed", Line({{"F0004", 100}}), {"F0004"}},
        {"O for 0", Line({{"FO004", 100}}), {"F0004"}},
        {"l for 1 and trailing dot", Line({{"El2.", 100}}), {"E12"}},
        {"split by a segment gap", Line({{"F", 100}, {"0004", 130}}), {"F0004"}},
        {"split twice", Line({{"E", 100}, {"0", 130}, {"7", 160}}), {"E07"}},
        {"PLC hexadecimal, split", Line({{"16#80", 100}, {"12", 210}}), {"16#8012"}},
        {"PLC C form with O for 0", Line({{"Ox8O12", 100}}), {"0x8012"}},
        {"after a word that names it", Line({{"ALARM", 100}, {"305", 220}}), {"305"}},
        {"two codes", Line({{"E07", 100}, {"OC1", 400}}), {"E07", "OC1"}},
        {"after an abbreviation", Line({{"ALM", 100}, {"1024", 180}}), {"1024"}},
        {"a code after a word", Line({{"FAULT", 100}, {"F7011:", 220}}), {"F7011"}},
        {"a dot after the letter", Line({{"E.07", 100}}), {"E.07"}},
        {"letters, a dash and digits", Line({{"AL-12", 100}}), {"AL-12"}},
        {"a display's 0 for O", Line({{"0C1", 100}}), {"OC1"}},
        {"another letter than E or F", Line({{"P0815", 100}}), {"P0815"}},
        {"a number sign", Line({{"#1234", 100}}), {"#1234"}},
        {"hexadecimal with letters", Line({{"0x80A2", 100}}), {"0x80A2"}},
        {"a pound sign for E", Line({{"£93954", 100}}), {"E93954"}},
        {"a digit beside a whole code", Line({{"F0004", 100}, {"3", 210}}), {"F0004"}},
        {"after a word, a bare number", Line({{"ERR", 100}, {"O7", 180}}), {"07"}},
        {"device, wire and pipe tags",
         Line({{"Q3", 100}, {"F1", 200}, {"K12", 300}, {"W-104", 400}, {"P-101", 500}}),
         {}},
        {"cos read beside a stray digit", Line({{"cos", 100}, {"9", 170}}), {}},
        {"too far apart to be one", Line({{"F", 100}, {"0004", 300}}), {}},
        {"words, not codes", Line({{"OFF", 100}, {"DRIVE", 200}, {"2", 320}, {"FOIL", 400}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Texts(FindInPhoto(c.text).codes), c.codes);
    }

    PhotoText lines = Line({{"F", 100}});
    // The boxes are those of the joined "F" and "0004" above; only the line number differs, so
    // that alone must keep them apart.
    lines.words.push_back({"0004", 130, 100, 210, 130, 2});
    EXPECT_TRUE(FindInPhoto(lines).codes.empty()) << "pieces on two lines are not one code";

    PhotoText unsure = Line({{"E07", 100}});
    // The same word is found as a code at its default confidence in the table above, so only the
    // lowered value can make it disappear.
    unsure.words[0].confidence = 30;
    EXPECT_TRUE(FindInPhoto(unsure).codes.empty()) << "texture read as a code comes with little confidence";
}

// Lines of words, each line 50 pixels below the one before.
PhotoText Lines(const std::vector<std::vector<std::string>>& lines) {
    PhotoText text{1000, 1000, {}};
    for (std::size_t n = 0; n < lines.size(); ++n) {
        int left = 100;
        const int top = 100 + static_cast<int>(n) * 50;
        for (const std::string& word : lines[n]) {
            int width = static_cast<int>(word.size()) * 20;
            text.words.push_back({word, left, top, left + width, top + 30, static_cast<int>(n) + 1});
            left += width + 15;
        }
    }
    return text;
}

// For comparisons in which only the set of findings matters. The order the finder gives them in is
// checked on the rendered nameplate and in ANameplateNeedsTwoRatings.
std::vector<std::string> Sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(PhotoTest, RatingsAreFoundWhicheverWayRoundTheyArePrinted) {
    // Two plain ratings are needed before either is given, which is why a 17 refused as a speed
    // takes the 400 V with it. Breaker and fuse ratings and a voltage in kV stand alone, yet a
    // single voltage beside them is still left out. Values are put in one form: a decimal comma
    // becomes a point, "208-230/460" becomes "230/460 V", and "HPS" is read as 5 HP.
    const struct {
        const char* what;
        PhotoText text;
        std::vector<std::string> ratings;
    } cases[] = {
        {"a US plate, names first",
         Lines({{"HP", "10"}, {"VOLTS", "230/460"}, {"FLA", "28/14"}, {"HZ", "60"}, {"RPM", "1760"}, {"SF", "1.15"}}),
         {"10 HP", "230/460 V", "28/14 A", "60 Hz", "1760 rpm", "SF 1.15"}},
        {"a US plate, values first",
         Lines({{"10", "HP"}, {"208-230/460", "VOLTS"}, {"6.2/3.1", "FLA"}}),
         {"10 HP", "230/460 V", "6.2/3.1 A"}},
        {"an IEC plate",
         Lines({{"400/690", "V"}, {"15,2", "A"}, {"7.5", "kW"}, {"1455", "min-1"}, {"cos", "φ", "0.84"}, {"IP55"}}),
         {"400/690 V", "15.2 A", "7.5 kW", "1455 rpm", "cos φ 0.84", "IP55"}},
        {"an IEC plate, units first",
         Lines({{"V", "400"}, {"Hz", "50"}, {"cos", "@", "0.81"}}),
         {"400 V", "50 Hz", "cos φ 0.81"}},
        {"one rating is no nameplate", Lines({{"24", "V", "DC"}}), {}},
        {"a speed needs three digits", Lines({{"RPM", "17"}, {"400", "V"}}), {}},
        {"a breaker alone", Lines({{"C16"}, {"230/400V~"}}), {"C16"}},
        {"a breaker's curve apart", Lines({{"B", "10A"}}), {"B10"}},
        {"not a breaker's rating", Lines({{"C17"}}), {}},
        {"a fuse", Lines({{"gG", "25A"}, {"500V"}}), {"gG 25 A"}},
        {"a fuse, class after", Lines({{"16A", "aM"}}), {"aM 16 A"}},
        {"a warning's voltage", Lines({{"DANGER"}, {"13.8", "kV"}}), {"13.8 kV"}},
        {"a number read twice, cut short first",
         Lines({{"FLA", "13,", "13.6/6.8"}, {"HP", "10"}}),
         {"13.6/6.8 A", "10 HP"}},
        {"rpm's r misread, a unit joined before its number",
         Lines({{"tpm", "1470"}, {"Hz.60"}}),
         {"1470 rpm", "60 Hz"}},
        {"c read for the r of r/min", Lines({{"1455", "c/min"}, {"400", "V"}}), {"1455 rpm", "400 V"}},
        {"a name joined before a number with a point, V read twice",
         Lines({{"A1.9"}, {"SF1.0"}, {"Vv", "400"}}),
         {"400 V", "1.9 A", "SF 1.0"}},
        {"horsepower joined to its number, the dash of a voltage range lost",
         Lines({{"HPS"}, {"VOLTS", "208", "230/460"}}),
         {"230/460 V", "5 HP"}},
        {"a letter before a number without a point is a code's, not a rating's",
         Lines({{"A19"}, {"Hz", "50"}, {"V", "400"}}),
         {"400 V", "50 Hz"}},
        {"a small unit joined to its number", Lines({{"400v"}, {"15.2a"}}), {"400 V", "15.2 A"}},
        {"SE read for SF", Lines({{"1,15", "SE"}, {"HP", "10"}}), {"SF 1.15", "10 HP"}},
        {"a small a beside a number is texture",
         Lines({{"a", "3"}, {"HP", "10"}, {"VOLTS", "460"}}),
         {"10 HP", "460 V"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sorted(Texts(FindInPhoto(c.text).ratings)), Sorted(c.ratings));
    }
}

TEST_F(PhotoTest, ADecimalPointOneReadingSawIsKept) {
    const struct {
        const char* what;
        std::string merged, reading;
        std::string rating, current;
    } cases[] = {
        {"the merge lost it", "19A", "1.9A", "1.9 A", "1.9"},
        {"a reading lost it", "1.9A", "19A", "1.9 A", "1.9"},
        {"another number is no lost point", "19A", "2.9A", "19 A", "19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The merged words are what the finder goes by; a single pass over the photo is added as a
        // reading beside them. The 400 V stands in both, so there are always two ratings and the
        // plate counts as one.
        PhotoText text = Lines({{"400", "V"}, {c.merged}});
        text.readings.push_back(Lines({{"400", "V"}, {c.reading}}).words);
        const PhotoFindings found = FindInPhoto(text);
        EXPECT_EQ(Sorted(Texts(found.ratings)), Sorted({"400 V", c.rating}));
        // The rated current is the number without its unit, and it must follow the same choice as
        // the rating: 1.9 if either side saw the point, but 19 when the other reading has
        // different digits.
        EXPECT_EQ(found.ratedCurrent, c.current);
    }
}

TEST_F(PhotoTest, PartTypeAndSerialNumbersAreFoundAfterTheirNames) {
    // The text after the name must hold a digit, so "Type Motor" gives nothing. Type and MODEL
    // also fill the model, while P/N, S/N, No. and SER give parts only.
    const struct {
        const char* what;
        PhotoText text;
        std::vector<std::string> parts;
        const char* model;
    } cases[] = {
        {"a part label", Lines({{"P/N", "6ES7-214-1AG40"}, {"S/N", "C1234567"}}), {"6ES7-214-1AG40", "C1234567"}, ""},
        {"a plate's type and number",
         Lines({{"Type", "KM132M-4"}, {"No.", "2026-0417"}}),
         {"KM132M-4", "2026-0417"},
         "KM132M-4"},
        {"a US plate's model and serial",
         Lines({{"MODEL", "EM6201T", "SER", "875528"}}),
         {"EM6201T", "875528"},
         "EM6201T"},
        {"a name without a number after it", Lines({{"Type", "Motor"}}), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoFindings found = FindInPhoto(c.text);
        EXPECT_EQ(Texts(found.parts), c.parts);
        EXPECT_EQ(found.model.text, c.model);
    }
}

TEST_F(PhotoTest, AMarkSitsAtTheCentreOfTheWordsItNames) {
    // The photo is twice as wide as it is tall, so a mark scaled by the wrong side would show.
    PhotoText text{2000, 1000, {{"F", 100, 200, 140, 260, 1}, {"0004", 160, 200, 300, 260, 1}}};
    auto codes = FindInPhoto(text).codes;
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].mark.x, 100);  // (100 + 300) / 2 of 2000
    // (200 + 260) / 2 of 1000. The mark is centred on the joint box of both pieces, not on the
    // first.
    EXPECT_EQ(codes[0].mark.y, 230);
    EXPECT_EQ(codes[0].mark.label, "F0004");
}

TEST_F(PhotoTest, ANameplateNeedsTwoRatings) {
    // The second word, with letters O for zeros, has no unit and must not become another voltage
    // beside 230/400 V.
    PhotoText plate = Line({{"230/400V", 100}, {"4OO", 400}});
    plate.words.push_back({"15,2", 100, 200, 180, 230, 2});
    plate.words.push_back({"A", 200, 200, 220, 230, 2});
    plate.words.push_back({"3", 100, 300, 120, 330, 3});
    plate.words.push_back({"HP", 130, 300, 170, 330, 3});
    PhotoFindings found = FindInPhoto(plate);
    // Horsepower comes before the current although it is printed a line lower: the order is the
    // finder's own, not the plate's.
    EXPECT_EQ(Texts(found.ratings), (std::vector<std::string>{"230/400 V", "3 HP", "15.2 A"}));
    EXPECT_EQ(found.ratedCurrent, "15.2");
    EXPECT_TRUE(FindInPhoto(Line({{"24", 100}, {"V", 150}, {"DC", 180}})).ratings.empty());
}

// The image text is left unset, so the engine has to read the photo itself. An empty photo stands
// for a question without one.
Answer AskWithPhoto(OfflineEngine& engine, const std::string& text, const std::string& photo) {
    Question question;
    question.text = text;
    question.image = photo;
    question.imageIsNew = !photo.empty();
    std::string failure;
    // A failed ask becomes an empty answer and its reason is dropped, so it shows up as a reply
    // that lacks the expected words.
    return engine.Ask(question, failure).value_or(Answer{});
}

// A code in a form only the photo's finders know ("ALM 31": a number after
// the word) is said and points to the fault-code topics like a typed one;
// another reading's worse "3" in the same place is no second code.
TEST_F(PhotoTest, ACodeOnlyTheFindersKnowIsSaidAndRingedOnce) {
    Question question;
    question.text = "what does this mean";
    // These bytes are no picture: the words can only come from the image text set below, which the
    // engine must use instead of reading again.
    question.image = "a photo";
    question.imageIsNew = true;
    question.imageText = PhotoText{1000, 1000, {{"ALM", 300, 400, 420, 460, 1}, {"31", 440, 400, 520, 460, 1}}};
    // This reading's "3" starts where the "31" does and is 20 pixels shorter. Taken as a code of
    // its own it would add a second mark.
    question.imageText->readings = {{{"ALM", 300, 400, 420, 460, 1}, {"3", 440, 400, 500, 460, 1}}};
    std::string failure;
    const Answer answer = Engine().Ask(question, failure).value_or(Answer{});
    EXPECT_TRUE(Has(answer.reply, "The display shows 31")) << answer.reply;
    EXPECT_FALSE(Has(answer.reply, "could not match")) << answer.reply;
    ASSERT_EQ(answer.marks.size(), 1u) << answer.reply;
    EXPECT_EQ(answer.marks[0].label, "31");
}

TEST_F(PhotoTest, ADisplayPhotoNamesItsCodeAndMarksIt) {
    Answer answer = AskWithPhoto(Engine(), "what does this fault mean", Photo("display.jpg"));
    EXPECT_TRUE(Has(answer.reply, "The display shows F0004: tell me the make and model")) << answer.reply;
    // The code counts as typed: the same topic and steps, only said as read.
    std::string typed = AskWithPhoto(Engine(), "what does this fault mean F0004", "").reply;
    const std::string mentioned = "You mentioned code F0004";
    // Must hold before the replacement below: if the text were not found, replace would get a
    // position past the end and throw.
    ASSERT_TRUE(Has(typed, mentioned));
    EXPECT_EQ(answer.reply, typed.replace(typed.find(mentioned), mentioned.size(), "The display shows F0004"));
    ASSERT_EQ(answer.marks.size(), 1u);
    EXPECT_EQ(answer.marks[0].label, "F0004");
    // The code sits in the middle of the display, a little above the photo's centre.
    EXPECT_GT(answer.marks[0].x, 300);
    EXPECT_LT(answer.marks[0].x, 700);
    EXPECT_GT(answer.marks[0].y, 300);
    EXPECT_LT(answer.marks[0].y, 500);
}

TEST_F(PhotoTest, ANameplatePhotoGivesItsRatingsAndSparesTheQuestionOfMakeAndModel) {
    Answer answer = AskWithPhoto(Engine(), "fault E07 on this motor's drive", Photo("nameplate.jpg"));
    EXPECT_TRUE(Has(answer.reply,
                    "Nameplate: KESTREL MOTORS KM132M-4, 400 V, 7.5 kW, 15.2 A, 1455 rpm, 50 Hz, cos φ 0.84, IP55."))
        << answer.reply;
    EXPECT_TRUE(Has(answer.reply, "You mentioned code E07."));
    // The question asks about a drive fault, for which the engine would want make and model; the
    // plate has given both.
    EXPECT_FALSE(Has(answer.reply, "make and model"));
    std::vector<std::string> labels;
    for (const Mark& mark : answer.marks) labels.push_back(mark.label);
    // One mark for the model and one for each rating, in the order of the reply. The make is named
    // in the reply but gets no mark.
    EXPECT_EQ(labels, (std::vector<std::string>{"KM132M-4", "400 V", "7.5 kW", "15.2 A", "1455 rpm", "50 Hz",
                                                "cos φ 0.84", "IP55"}));
}

TEST_F(PhotoTest, AMeasuredCurrentIsComparedWithTheNameplates) {
    // 18 / 15.2 = 1.184, hence the 118 %. The 18 A comes from the question and the 15.2 A from the
    // photo, so both must be read as currents.
    Answer answer = AskWithPhoto(Engine(), "the motor trips, it draws 18 A", Photo("nameplate.jpg"));
    EXPECT_TRUE(Has(answer.reply, "18 A is 118 % of the 15.2 A on the nameplate: the motor is overloaded."))
        << answer.reply;
}

TEST_F(PhotoTest, APhotoWithoutTextOrUnreadableChangesNothing) {
    const std::string question = "the conveyor belt is slipping";
    Answer unreadable = AskWithPhoto(Engine(), question, "\xff\xd8\xff\xe0 not a picture \xff\xd9");
    Answer blank = AskWithPhoto(Engine(), question, Photo("blank.jpg"));
    Answer none = AskWithPhoto(Engine(), question, "");
    EXPECT_EQ(blank.reply, unreadable.reply);
    // The advice on the question itself stays word for word; a photo that gave nothing only adds
    // this sentence at the end.
    EXPECT_EQ(blank.reply, none.reply +
                               " The offline guide read no code or nameplate in the image: describe what "
                               "you see, or read out the nameplate or the display.");
    EXPECT_TRUE(blank.marks.empty());
    EXPECT_TRUE(unreadable.marks.empty());
}

// A reading cut short by its budget is no photo without text: the reply says
// it was not read in time, not that nothing was there.
TEST_F(PhotoTest, APhotoNotReadInTimeSaysSoAndNotThatItHoldsNothing) {
    PhotoReader::Settings oneMillisecond;
    oneMillisecond.budget = std::chrono::milliseconds(1);
    PhotoReader reader(oneMillisecond);
    EXPECT_TRUE(reader.Read(Photo("nameplate.jpg")).timedOut);
    // These bytes hold no picture, so the reading ends before the budget matters. Even the
    // shortest budget must not turn that into a time-out.
    EXPECT_FALSE(reader.Read("\xff\xd8\xff\xd9").timedOut) << "nothing to read is no time-out";

    // A second engine on the shared engine's data, with a reader of its own, so the short budget
    // does not reach the other cases.
    OfflineEngine engine(Engine().Data(), std::make_unique<PhotoReader>(oneMillisecond));
    Answer answer = AskWithPhoto(engine, "the conveyor belt is slipping", Photo("nameplate.jpg"));
    EXPECT_TRUE(Has(answer.reply, " The image was not read in time; ask again or describe what it shows."))
        << answer.reply;
    EXPECT_FALSE(Has(answer.reply, "read no code or nameplate")) << answer.reply;
    EXPECT_TRUE(answer.marks.empty());
}

// With the only reader busy, a photo waits; past its wait it is answered as
// not read in time, and the reader is the next photo's once free again.
TEST_F(PhotoTest, APhotoThatFindsNoFreeReaderInTimeIsAnsweredAsNotReadInTime) {
    // Declared before the reader and the engine, which are then destroyed first: the reader is
    // given a pointer to this clock.
    FakeWaitClock clock;
    PhotoReader::Settings one;
    one.recognizers = 1;
    one.wait = std::chrono::seconds(3);
    one.clock = &clock;
    auto owned = std::make_unique<PhotoReader>(one);
    // Taken before the reader is moved into the engine. The object itself stays where it is, so
    // the reference holds as long as the engine lives.
    PhotoReader& reader = *owned;
    OfflineEngine engine(Engine().Data(), std::move(owned));
    // Stands for a photo being read: the reading's own length is not this
    // test's to wait for.
    auto busy = reader.Queue().Enter();
    Answer answer;
    // The thread writes the answer, and this one reads it only after the join.
    std::thread asking([&] { answer = AskWithPhoto(engine, "the motor trips", Photo("nameplate.jpg")); });
    // Real time, only as a limit: if the photo never comes to wait, the loop ends after ten
    // seconds instead of spinning for ever.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock.Waiting() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    EXPECT_EQ(reader.Now().queue.waiting, 1u);
    // The whole wait set above passes at once on the fake clock, with no three seconds spent. It
    // comes after the loop so that the photo is already waiting.
    clock.Advance(std::chrono::seconds(3));
    asking.join();
    EXPECT_TRUE(Has(answer.reply, " The image was not read in time; ask again or describe what it shows."))
        << answer.reply;
    EXPECT_TRUE(answer.marks.empty());

    // Without this the next question, asked on this thread, would wait for the place on a clock
    // that nobody moves.
    busy.reset();
    answer = AskWithPhoto(engine, "the motor trips", Photo("nameplate.jpg"));
    EXPECT_TRUE(Has(answer.reply, "Nameplate: KESTREL MOTORS KM132M-4")) << answer.reply;
    EXPECT_EQ(reader.Now().queue.reading, 0u);
    EXPECT_EQ(reader.Now().pixelsReading, 0u) << "a reading's pixels count only while it reads";
}

// The pixels bound decides the scale a photo is decoded at: a 720 x 1280
// photo is read at half its size within a quarter of a million, and one
// whose header claims more than that even at an eighth is not decoded.
TEST_F(PhotoTest, APhotoIsReadWithinThePixelsBound) {
    PhotoReader::Settings bounded;
    // 720 x 1280 is 921600 pixels, over this bound; half of each side gives 360 x 640 = 230400,
    // which fits.
    bounded.mostPixels = 250'000;
    PhotoReader reader(bounded);
    PhotoText half = reader.Read(Photo("nameplate.jpg"));
    EXPECT_EQ(half.width, 360);
    EXPECT_EQ(half.height, 640);
    EXPECT_FALSE(half.words.empty());
    EXPECT_EQ(Reader().Read(Photo("nameplate.jpg")).width, 720) << "within the default bound, at full size";
}

// Reads photos as the offline engine does and keeps what it is asked.
class ReadingRecorder final : public AnswerEngine {
public:
    // The reader is only borrowed and must outlive the recorder; here it is the suite's shared
    // one.
    explicit ReadingRecorder(PhotoReader& reader) : reader(reader) {}
    std::optional<Answer> Ask(const Question& question, std::string& /*failure*/) override {
        // Keeps a copy, so a test can see what the gate added to the question. The empty answer
        // below still counts as a success.
        asked.push_back(question);
        return Answer{};
    }
    std::optional<PhotoText> ReadImage(const std::string& jpeg) override {
        ++reads;
        return reader.Read(jpeg);
    }
    std::vector<Question> asked;
    int reads = 0;

private:
    PhotoReader& reader;
};

TEST_F(PhotoTest, WhatALabelSaysReachesTheSafetyGateWithTheQuestion) {
    auto owned = std::make_unique<ReadingRecorder>(Reader());
    // Taken before the gate gets ownership; the test looks into the recorder through it for as
    // long as the gate lives.
    ReadingRecorder& engine = *owned;
    SafetyGate gate(BuiltInGuide(), std::move(owned));
    Question question;
    question.text = "can I open this cabinet";
    question.image = Photo("scenes/warning_label.jpg");
    question.imageIsNew = true;
    std::string failure;
    ASSERT_TRUE(gate.Ask(question, failure));
    ASSERT_EQ(engine.asked.size(), 1u);
    // The recorder's Ask never reads a photo, so a text here was put in by the gate.
    ASSERT_TRUE(engine.asked[0].imageText);
    const std::string text = engine.asked[0].imageText->Text();
    EXPECT_TRUE(Has(text, "DANGER")) << text;
    EXPECT_TRUE(Has(text, "4.16 kV")) << text;
    EXPECT_EQ(engine.reads, 1) << "the photo is read once, for the gate and the engine";

    // An image sent before is the engine's to look at: the gate reads only a new one.
    question.imageIsNew = false;
    ASSERT_TRUE(gate.Ask(question, failure));
    EXPECT_FALSE(engine.asked[1].imageText);
    // Still 1: the second question made the gate read nothing more.
    EXPECT_EQ(engine.reads, 1);
}

TEST_F(PhotoTest, ThroughTheServiceADisplayPhotoGetsItsCodeInTheReplyAndARingOnIt) {
    TestService service;
    std::string key = service.AddCompany("Acme", false);
    // Each form item is a name, its content, a file name and a content type. Only the photo has
    // the last two and is sent as a file.
    httplib::MultipartFormDataItems items = {{"sessionId", std::string(32, 'a'), "", ""},
                                             {"text", "what does this fault mean", "", ""},
                                             {"photo", Photo("display.jpg"), "photo.jpg", "image/jpeg"}};
    auto answer = BodyJson(service.Client()->Post("/api/ask", AppHeaders(key), items));
    EXPECT_TRUE(Has(answer["reply"].get<std::string>(), "The display shows F0004")) << answer;
    ASSERT_EQ(answer["marks"].size(), 1u) << answer;
    EXPECT_EQ(answer["marks"][0]["label"], "F0004");
}

// A photo of the display is as good as the code typed: the technician who
// only photographs it and asks what it means hears the fix that worked on
// that machine.
TEST_F(PhotoTest, ThroughTheServiceACodeReadFromThePhotoRecallsTheFixThatWorked) {
    TestService service;
    std::string key = service.AddCompany("Acme", true);
    const std::int64_t press = service.AddMachine("Acme", "Press 4");
    auto client = service.Client();
    const std::string fixing(32, '6');
    // Two messages in one session under the same machine: first the symptom, then what cured it.
    // Both must be saved, or there is no fix to recall below.
    for (const char* said : {"the drive shows F0004 and trips", "it was the brake resistor, swapped it"}) {
        httplib::Params form = {{"sessionId", fixing}, {"text", said}, {"historyMachineId", std::to_string(press)}};
        EXPECT_EQ(BodyJson(client->Post("/api/ask", AppHeaders(key), form))["historySaved"], true);
    }
    service.Clock().Advance(24 * 60 * 60);

    // Another session id, so the earlier messages can't come from this conversation; the machine's
    // id is what links the two.
    httplib::MultipartFormDataItems items = {{"sessionId", std::string(32, '9'), "", ""},
                                             {"text", "what does this mean", "", ""},
                                             {"historyMachineId", std::to_string(press), "", ""},
                                             {"photo", Photo("display.jpg"), "photo.jpg", "image/jpeg"}};
    auto answer = BodyJson(client->Post("/api/ask", AppHeaders(key), items));
    // An error answer has no reply text, and asking it for a string would throw. The whole JSON
    // stands in, so a failure shows what came back.
    const std::string reply = answer["reply"].is_string() ? answer["reply"].get<std::string>() : answer.dump();
    EXPECT_TRUE(Has(reply, "The display shows F0004")) << reply;
    EXPECT_TRUE(Has(reply, "this machine had: the drive shows F0004 and trips")) << reply;
    EXPECT_TRUE(Has(reply, "Then: it was the brake resistor, swapped it.")) << reply;
}

TEST_F(PhotoTest, ThroughTheServiceAnHmiBannerGetsItsAlarmNamedAndRingedWhereItIsPrinted) {
    const nlohmann::json truth = Truth("hmi_banner");
    // The expected code comes from the scene's truth file, so a scene rendered anew with another
    // code needs no change here.
    const std::string code = truth["findings"][0]["text"];
    TestService service;
    std::string key = service.AddCompany("Acme", false);
    httplib::MultipartFormDataItems items = {{"sessionId", std::string(32, 'b'), "", ""},
                                             {"text", "what does this alarm mean", "", ""},
                                             {"photo", Photo("scenes/hmi_banner.jpg"), "photo.jpg", "image/jpeg"}};
    auto answer = BodyJson(service.Client()->Post("/api/ask", AppHeaders(key), items));
    EXPECT_TRUE(Has(answer["reply"].get<std::string>(), "The display shows " + code)) << answer;
    ASSERT_EQ(answer["marks"].size(), 1u) << answer;
    EXPECT_EQ(answer["marks"][0]["label"], code);
    // The service sends the mark in the same thousandths as the engine, so the check used on
    // direct readings holds for its JSON too.
    Mark mark{answer["marks"][0]["x"], answer["marks"][0]["y"], code};
    EXPECT_TRUE(Inside(mark, truth, truth["findings"][0]["box"])) << answer;
}

}  // namespace
}  // namespace tarvex::server
