// What the offline engine reads from a photo: rendered photos of a drive
// display, a nameplate and a panel label with what each must give, and the
// recognizer's words with their confusions and gaps.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "TestService.h"
#include "engines/OfflineEngine.h"
#include "photo/PhotoFindings.h"
#include "photo/PhotoReader.h"

#ifndef TARVEX_TEST_PHOTOS
#error "TARVEX_TEST_PHOTOS must name the folder of test photos"
#endif

namespace tarvex::server {
namespace {

std::string Photo(const std::string& name) {
    std::ifstream in(std::string(TARVEX_TEST_PHOTOS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Texts(const std::vector<PhotoFinding>& findings) {
    std::vector<std::string> texts;
    for (const PhotoFinding& finding : findings) texts.push_back(finding.text);
    return texts;
}

// One reader and one engine for all cases, as the service keeps them; both
// go before the program ends, while the recognizer's library is still whole.
class PhotoTest : public ::testing::Test {
protected:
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
        PhotoFindings found = FindInPhoto(Reader().Read(Photo(c.photo)));
        EXPECT_EQ(Texts(found.codes), c.codes);
        EXPECT_EQ(found.make, c.make);
        EXPECT_EQ(found.model.text, c.model);
        EXPECT_EQ(Texts(found.ratings), c.ratings);
    }
}

TEST_F(PhotoTest, WhatCannotBeDecodedIsNotRead) {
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
        EXPECT_FALSE(PrepareForReading(c.bytes));
        EXPECT_TRUE(Reader().Read(c.bytes).words.empty());
    }
}

// A line of words with boxes, 30 pixels tall, on a 1000 x 1000 photo.
PhotoText Line(const std::vector<std::pair<std::string, int>>& words, int line = 1) {
    PhotoText text{1000, 1000, {}};
    for (const auto& [word, left] : words) {
        int width = static_cast<int>(word.size()) * 20;
        text.words.push_back({word, left, 100, left + width, 130, line});
    }
    return text;
}

TEST_F(PhotoTest, CodesAreFoundThroughSegmentGapsAndLookalikes) {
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
        {"too far apart to be one", Line({{"F", 100}, {"0004", 300}}), {}},
        {"words, not codes", Line({{"OFF", 100}, {"DRIVE", 200}, {"2", 320}, {"FOIL", 400}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Texts(FindInPhoto(c.text).codes), c.codes);
    }

    PhotoText lines = Line({{"F", 100}});
    lines.words.push_back({"0004", 130, 100, 210, 130, 2});
    EXPECT_TRUE(FindInPhoto(lines).codes.empty()) << "pieces on two lines are not one code";
}

TEST_F(PhotoTest, AMarkSitsAtTheCentreOfTheWordsItNames) {
    PhotoText text{2000, 1000, {{"F", 100, 200, 140, 260, 1}, {"0004", 160, 200, 300, 260, 1}}};
    auto codes = FindInPhoto(text).codes;
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].mark.x, 100);  // (100 + 300) / 2 of 2000
    EXPECT_EQ(codes[0].mark.y, 230);
    EXPECT_EQ(codes[0].mark.label, "F0004");
}

TEST_F(PhotoTest, ANameplateNeedsTwoRatings) {
    PhotoText plate = Line({{"230/400V", 100}, {"4OO", 400}});
    plate.words.push_back({"15,2", 100, 200, 180, 230, 2});
    plate.words.push_back({"A", 200, 200, 220, 230, 2});
    plate.words.push_back({"3", 100, 300, 120, 330, 3});
    plate.words.push_back({"HP", 130, 300, 170, 330, 3});
    PhotoFindings found = FindInPhoto(plate);
    EXPECT_EQ(Texts(found.ratings), (std::vector<std::string>{"230/400 V", "3 HP", "15.2 A"}));
    EXPECT_EQ(found.ratedCurrent, "15.2");
    EXPECT_TRUE(FindInPhoto(Line({{"24", 100}, {"V", 150}, {"DC", 180}})).ratings.empty());
}

Answer AskWithPhoto(OfflineEngine& engine, const std::string& text, const std::string& photo) {
    Question question;
    question.text = text;
    question.image = photo;
    question.imageIsNew = !photo.empty();
    std::string failure;
    return engine.Ask(question, failure).value_or(Answer{});
}

TEST_F(PhotoTest, ADisplayPhotoNamesItsCodeAndMarksIt) {
    Answer answer = AskWithPhoto(Engine(), "what does this fault mean", Photo("display.jpg"));
    EXPECT_TRUE(Has(answer.reply, "The display shows F0004: tell me the make and model")) << answer.reply;
    // The code counts as typed: the same topic and steps, only said as read.
    std::string typed = AskWithPhoto(Engine(), "what does this fault mean F0004", "").reply;
    const std::string mentioned = "You mentioned code F0004";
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
    EXPECT_FALSE(Has(answer.reply, "make and model"));
    std::vector<std::string> labels;
    for (const Mark& mark : answer.marks) labels.push_back(mark.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"KM132M-4", "400 V", "7.5 kW", "15.2 A", "1455 rpm", "50 Hz",
                                                "cos φ 0.84", "IP55"}));
}

TEST_F(PhotoTest, AMeasuredCurrentIsComparedWithTheNameplates) {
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
    EXPECT_EQ(blank.reply, none.reply +
                               " The offline guide read no code or nameplate in the image: describe what "
                               "you see, or read out the nameplate or the display.");
    EXPECT_TRUE(blank.marks.empty());
    EXPECT_TRUE(unreadable.marks.empty());
}

TEST_F(PhotoTest, ThroughTheServiceADisplayPhotoGetsItsCodeInTheReplyAndARingOnIt) {
    TestService service;
    std::string key = service.AddCompany("Acme", false);
    httplib::MultipartFormDataItems items = {{"sessionId", std::string(32, 'a'), "", ""},
                                             {"text", "what does this fault mean", "", ""},
                                             {"photo", Photo("display.jpg"), "photo.jpg", "image/jpeg"}};
    auto answer = BodyJson(service.Client()->Post("/api/ask", AppHeaders(key), items));
    EXPECT_TRUE(Has(answer["reply"].get<std::string>(), "The display shows F0004")) << answer;
    ASSERT_EQ(answer["marks"].size(), 1u) << answer;
    EXPECT_EQ(answer["marks"][0]["label"], "F0004");
}

}  // namespace
}  // namespace tarvex::server
