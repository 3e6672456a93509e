#include <gtest/gtest.h>

#include "engines/OfflineEngine.h"
#include "engines/OfflineGuide.h"

namespace tarvex::server {
namespace {

Answer AskOffline(const std::string& text, std::vector<Exchange> earlier = {}, bool image = false) {
    OfflineEngine engine;
    std::string failure;
    Question question;
    question.text = text;
    question.earlier = std::move(earlier);
    question.imageIsNew = image;
    question.image = image ? "\xff\xd8\xff\xd9" : "";
    auto answer = engine.Ask(question, failure);
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(OfflineEngineTest, CommonSymptomsFindTheirTopic) {
    const struct {
        const char* question;
        const char* topic;
    } cases[] = {
        {"The motor won't start when I press start", "Motor will not start"},
        {"pump motor just hums", "Motor will not start"},
        {"Breaker keeps tripping on line 3", "Tripped breaker"},
        {"the gearbox is running hot", "Overheating"},
        {"Drive shows fault code F0004", "Fault or alarm code"},
        {"the prox sensor on station 2 never switches", "Sensor not switching"},
        {"photo eye not detecting boxes", "Sensor not switching"},
        {"conveyor belt keeps jamming", "Conveyor problem"},
        {"pump has low flow and sounds like gravel", "Pump problem"},
        {"PLC output card has a red light", "PLC or controller"},
        {"loud vibration from the fan bearing", "Vibration or noise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const GuideTopic* topic = MatchTopic(c.question);
        ASSERT_NE(topic, nullptr);
        EXPECT_EQ(topic->title.substr(0, std::string_view(c.topic).size()), c.topic);
    }
    EXPECT_EQ(MatchTopic("what is the weather like"), nullptr);
}

TEST(OfflineEngineTest, AnswersSayWhatTheyAreAndPutLockOutFirst) {
    Answer answer = AskOffline("motor won't start");
    EXPECT_EQ(answer.reply.rfind("Offline guide", 0), 0u) << answer.reply;
    auto lockOut = answer.reply.find("lock out and tag out");
    auto firstStep = answer.reply.find("1. ");
    ASSERT_NE(lockOut, std::string::npos);
    EXPECT_LT(lockOut, firstStep);
    EXPECT_TRUE(answer.marks.empty());
}

TEST(OfflineEngineTest, ReadingsGetAdviceForWhatTheyMean) {
    const struct {
        const char* question;
        const char* advice;
    } cases[] = {
        {"I read 24 V at the sensor", "usual control voltage"},
        {"only 0V at the coil", "not getting through"},
        {"measured 480 VAC on the incoming supply", "arc-flash"},
        {"480v between L1 and L2", "phase to phase"},
        {"supply shows 17.5 V", "low for a 24 V"},
        {"winding reads 4.7 k\xce\xa9", "locked-out circuit"},
        {"transmitter gives 12 mA", "4-20 mA"},
        {"motor draws 30 A", "full-load amps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        Answer answer = AskOffline(c.question);
        EXPECT_TRUE(Has(answer.reply, c.advice)) << answer.reply;
    }
}

TEST(OfflineEngineTest, AFollowUpContinuesTheEarlierTopic) {
    std::vector<Exchange> earlier = {{"the conveyor belt is slipping", "Conveyor problem. ..."}};
    Answer next = AskOffline("I did that, what now?", earlier);
    EXPECT_TRUE(Has(next.reply, "Following up on Conveyor problem")) << next.reply;
    EXPECT_TRUE(Has(next.reply, "Spin the rollers")) << "the further steps, not the first ones again";

    Answer again = AskOffline("the belt is still slipping", earlier);
    EXPECT_TRUE(Has(again.reply, "Following up on Conveyor problem")) << again.reply;

    Answer reading = AskOffline("now I read 0 V on the terminals", earlier);
    EXPECT_TRUE(Has(reading.reply, "Following up on Conveyor problem"));
    EXPECT_TRUE(Has(reading.reply, "not getting through"));

    Answer switched = AskOffline("and the breaker tripped", earlier);
    EXPECT_TRUE(Has(switched.reply, "Tripped breaker")) << "a new topic starts from its first steps";
}

TEST(OfflineEngineTest, AnUnknownQuestionAsksForDetailsAndAnImageIsNotMarked) {
    Answer unknown = AskOffline("hello there", {}, true);
    EXPECT_TRUE(Has(unknown.reply, "could not match"));
    EXPECT_TRUE(Has(unknown.reply, "cannot look at images"));
    EXPECT_TRUE(unknown.marks.empty());
}

}  // namespace
}  // namespace tarvex::server
