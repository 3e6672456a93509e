/*
 * Puts questions straight to the offline guide's engine, with no service around it, and checks the
 * text of its replies; other tests parse small guide files and check the topics or errors that
 * come out. What went before travels inside the question, as the session's earlier questions or as
 * exchanges recalled for the machine, so tests can share one engine without leaving anything for
 * the next. Tests of the guide format build an engine of their own from the built-in files plus a
 * test file. Many checks look for a phrase, while those on layout compare the whole reply:
 * opening, title, safety line, then numbered steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Text.h"
#include "engines/OfflineEngine.h"

namespace tarvex::server {
namespace {

// The space at the end matters: whole replies are compared with this text in front. Recalled
// answers that begin with it count as the guide's own, and the recall line leaves it out.
const std::string Opening = "Offline guide (no AI connected). ";
const std::string SafetyLine = "Lock out and verify zero energy before hands-on work.";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Earlier questions get "..." as their answer, so a follow-up can be recognised only by what was
// asked. If the engine gives no answer, the test is marked failed and goes on with an empty one
// instead of reading a missing value.
Answer AskOffline(OfflineEngine& engine, const std::string& text, const std::vector<std::string>& earlier = {},
                  bool image = false) {
    Question question;
    question.text = text;
    for (const std::string& before : earlier) question.earlier.push_back({before, "..."});
    question.imageIsNew = image;
    question.image = image ? "\xff\xd8\xff\xd9" : "";
    std::string failure;
    auto answer = engine.Ask(question, failure);
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
}

// Built at the first call and then shared, so the built-in guide is loaded once for the tests that
// use it. C++ makes the first call of a local static thread-safe.
OfflineEngine& BuiltIn() {
    static OfflineEngine engine;
    return engine;
}

std::string Lower(std::string text) {
    // The cast is needed because tolower is undefined for negative values, which the bytes of
    // non-ASCII text can be where char is signed.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Every step of every topic: one that measures voltage or current is either
// done locked out or marked live, and none asks to feel or touch a part.
TEST(OfflineEngineTest, StepsThatNeedPowerAreMarkedAndNoneAsksToTouch) {
    for (const GuideTopic& topic : BuiltIn().Data().topics) {
        for (const auto* steps : {&topic.first, &topic.next}) {
            for (const GuideStep& step : *steps) {
                SCOPED_TRACE(topic.title + ": " + step.text);
                std::string text = Lower(step.text);
                std::vector<std::string> words = WordsOf(step.text);
                // Looks for whole words. Units as short as "v" and "ma" would be found inside
                // "valve" or "make" by a plain text search.
                auto says = [&words](const char* word) {
                    return std::find(words.begin(), words.end(), word) != words.end();
                };
                // Takes both an act and a quantity: "measure the gap" is no electrical test, and
                // "check the supply hose" measures nothing.
                bool measuresPower = (Has(text, "measure") || Has(text, "the voltage")) &&
                                     (says("voltage") || says("current") || says("v") || says("ma") || says("supply"));
                // These tests are done with the power off, so a step that names one of them need
                // not be live even if it also speaks of voltage.
                bool deadTest = Has(text, "locked out") || Has(text, "resistance") || Has(text, "ohms") ||
                                Has(text, "insulation tester");
                if (measuresPower && !deadTest) {
                    EXPECT_TRUE(step.live);
                }
                if (step.live) {
                    EXPECT_FALSE(Has(text, "locked out")) << "a live step cannot be done locked out";
                }
                // Such a word may stand only in a step that also says never, as in a warning not
                // to touch. Parts of words count, so "touching" is caught as well.
                if (Has(text, "feel") || Has(text, "touch")) {
                    EXPECT_TRUE(Has(text, "never"));
                }
            }
        }
    }
}

TEST(OfflineEngineTest, ReadingsGetAdviceForWhatTheyMean) {
    // The readings vary in form: with or without a space, VAC for V, and an ohm sign written as
    // its two UTF-8 bytes. The words around a number matter too: 480 V on the incoming supply
    // brings the arc-flash warning, the same 480 V between L1 and L2 the phase-to-phase advice.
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
        Answer answer = AskOffline(BuiltIn(), c.question);
        EXPECT_TRUE(Has(answer.reply, c.advice)) << answer.reply;
        EXPECT_TRUE(Has(answer.reply, SafetyLine)) << answer.reply;
    }
}

TEST(OfflineEngineTest, AnImageWithNothingReadIsNotMarkedAndTheGuideSaysSo) {
    // The words fit no topic and the image comes with no reading, so the reply has to admit both.
    Answer unknown = AskOffline(BuiltIn(), "hello there", {}, true);
    EXPECT_TRUE(Has(unknown.reply, "could not match"));
    EXPECT_TRUE(Has(unknown.reply, "read no code or nameplate in the image"));
    EXPECT_TRUE(unknown.marks.empty());
}

TEST(OfflineEngineTest, TheMachinesClosestEarlierExchangeIsRecalledInOneLine) {
    constexpr std::int64_t December1 = 1796083200;  // 2026-12-01, 00:00 UTC
    // A day before the others' date and about another fault. It stands beside the right exchange
    // in several cases, on either side of it, so the place in the list cannot decide the match.
    const RecalledExchange belt{December1 - 86400, "Belt slipping on the conveyor", Opening + "1. Tension it.", {}};
    // Shows how much of a saved answer is left out. Opening, title, safety line, step number and
    // the live-test precautions all go, and what remains is the first thing to do: "Measure the
    // supply at the starter." The question loses its question mark.
    const RecalledExchange motor{
        December1 + 3600,
        "The motor will not start?",
        Opening + "Motor will not start. " + SafetyLine +
            " 1. Live test, qualified person only: re-energise under the site's procedure, with the PPE the arc-flash "
            "label or the site requires and a meter rated for the circuit. Measure the supply at the starter. "
            "2. Check the overload.",
        {}};
    // An answer without the guide's opening is quoted by its first sentence. This one is an hour
    // older than the motor exchange, yet wins when the question adds "after the stop", because it
    // shares more words.
    const RecalledExchange otherEngine{
        December1, "motor will not start after the stop", "Reset the drive. Then run.", {}};
    // A fix saved with the code, and an older one where the session told what worked after the answer.
    const RecalledExchange codeFix{December1 + 7200,
                                   "the E07 came back, replaced the cooling fan on the drive",
                                   Opening + "Drive fault code. 1. Write the code down.",
                                   {}};
    // The last field holds what the session said after the answer. "Brake resistor" and "swapped"
    // occur only there, so the case that asks with those words passes only if that field is
    // searched too.
    const RecalledExchange codeThenFix{December1 - 7200,
                                       "drive shows F0004",
                                       Opening + "1. Write the code down.",
                                       {"it was the brake resistor, swapped it and F0004 cleared"}};
    const struct {
        const char* ask;
        std::vector<RecalledExchange> recalled;
        const char* line;  // empty: nothing recalled
    } cases[] = {
        {"the motor is not starting again",
         {belt, motor},
         "On 2026-12-01 this machine had: The motor will not start - the answer then: Measure the supply at the "
         "starter."},
        {"motor will not start", {otherEngine}, "the answer then: Reset the drive."},
        // The closest, not the newest of those close enough.
        {"motor will not start after the stop", {motor, otherEngine}, "the answer then: Reset the drive."},
        {"the motor is hot", {motor}, ""},  // one word of two in common is not the same fault
        {"belt slipping", {}, ""},
        // The same code is the same fault by itself, typed or spoken, newest first.
        {"E07 is showing again", {codeFix, belt}, "this machine had: the E07 came back, replaced the cooling fan"},
        {"e zero seven again on the drive", {belt, codeFix}, "replaced the cooling fan"},
        {"E08 is showing again", {codeFix}, ""},
        // What the session said next counts, and is told.
        {"F0004 again", {codeThenFix}, "Then: it was the brake resistor, swapped it and F0004 cleared."},
        {"brake resistor swapped again", {codeThenFix}, "this machine had: drive shows F0004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        Question question;
        question.text = c.ask;
        question.recalled = c.recalled;
        std::string failure;
        // Asks the engine directly, since AskOffline has no way to pass recalled exchanges.
        std::string reply = BuiltIn().Ask(question, failure)->reply;
        // An empty line has to be handled apart: a search for an empty string succeeds in any text
        // and would prove nothing.
        if (*c.line) {
            EXPECT_TRUE(Has(reply, c.line)) << reply;
        } else {
            EXPECT_FALSE(Has(reply, "this machine had")) << reply;
        }
    }
}

// A topic has its first steps and its next ones; asked once more, the guide
// says it has no more instead of giving the same steps again as if new.
TEST(OfflineEngineTest, AGuideOutOfStepsSaysThereAreNoMore) {
    const std::string asked = "the motor will not start";
    // The guide finds its place by the earlier questions alone. With none it gives the first
    // steps, with one of the same topic the next ones, and with two it has run out.
    const std::string first = AskOffline(BuiltIn(), asked).reply;
    const std::string next = AskOffline(BuiltIn(), asked, {asked}).reply;
    const std::string after = AskOffline(BuiltIn(), asked, {asked, asked}).reply;
    // The number between spaces is the sign that steps were given at all, which is why its absence
    // in the third reply means none was repeated.
    ASSERT_TRUE(Has(first, " 1. ")) << first;
    ASSERT_TRUE(Has(next, "Following up on") && Has(next, " 1. ")) << next;
    EXPECT_TRUE(Has(after, "Following up on")) << after;
    EXPECT_TRUE(Has(after, "There are no more steps in the offline guide for this.")) << after;
    EXPECT_FALSE(Has(after, " 1. ")) << "no step given again: " << after;
    EXPECT_TRUE(Has(after, SafetyLine)) << after;
}

// A question of one everyday word ("what does the display say") names no
// fault: an earlier one that shares the word is no help and is not recalled;
// one code alone is.
TEST(OfflineEngineTest, OneWordInCommonIsNoRecallUnlessItIsACode) {
    const RecalledExchange display{1796083200, "What does the display say?", Opening + "1. Write the code down.", {}};
    const RecalledExchange code{1796083200, "Drive shows F0004", Opening + "1. Replace the drive's fan.", {}};
    // The first case repeats the earlier question word for word and still expects no recall, so an
    // exact match must not be let through as a shortcut.
    const struct {
        const char* ask;
        RecalledExchange recalled;
        bool line;
    } cases[] = {
        {"what does the display say", display, false},
        {"display", display, false},
        {"F0004", code, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        Question question;
        question.text = c.ask;
        question.recalled = {c.recalled};
        std::string failure;
        EXPECT_EQ(Has(BuiltIn().Ask(question, failure)->reply, "this machine had"), c.line);
    }
}

TEST(OfflineEngineTest, RecallLooksForWhatTheQuestionIsAbout) {
    // Spoken numbers become digits: "sixteen" gives 16 and "eight zero one two" gives 8012. The
    // "hash" between them keeps them from running together and is itself left out. Plain words
    // come first in the result, numbers after them.
    EXPECT_EQ(BuiltIn().RecallWords("What does fault sixteen hash eight zero one two mean on the press?", std::nullopt),
              (std::vector<std::string>{"fault", "mean", "press", "16", "8012"}));
    // Filler words alone leave nothing to search for, and the list is empty.
    EXPECT_TRUE(BuiltIn().RecallWords("what is that", std::nullopt).empty());
}

// The test's text is added after the built-in files and the plant's after that, so a later file
// can replace an earlier topic. Errors name the file and count lines within it, which is why the
// expected messages start with test.txt and small numbers. An empty plant text adds no file.
Guide Parse(const std::string& text, const std::string& plant = "") {
    std::vector<GuideFile> files = BuiltInGuideFiles();
    files.push_back({"test.txt", text});
    if (!plant.empty()) files.push_back({"plant.txt", plant});
    return ParseGuide(files);
}

TEST(OfflineEngineTest, ALiveStepSaysWhoAndHowOnceThenReferBack) {
    // The keys are written in mixed case and with uneven spaces on purpose; all three must be read
    // as first steps, two of them live.
    OfflineEngine engine(
        Parse("topic: Test rig\narea: rigs\nwords: testrig\nfirst (live): Measure the supply.\n"
              "First: Check the fuse.\nFIRST  (Live): Measure the output.\n"));
    std::string reply = AskOffline(engine, "testrig").reply;
    // Step 1 spells out the precautions in full. Step 3 is live as well but refers back to them,
    // and its text continues that sentence, so "Measure" loses its capital.
    EXPECT_EQ(reply, Opening + "Test rig. " + SafetyLine +
                         " 1. Live test, qualified person only: re-energise under the site's procedure, with the PPE "
                         "the arc-flash label or the site requires and a meter rated for the circuit. Measure the "
                         "supply. 2. Check the fuse. 3. Live test, same precautions: measure the output.");
}

TEST(OfflineEngineTest, APlantFileAddsTopicsAndReplacesThemByTitle) {
    OfflineEngine engine(
        Parse("topic: Bottle capper\narea: cappers\nwords: capper, capping head, caps loose\n"
              "first: Check the chuck inserts for wear.\nnext: Check the torque clutch setting.\n",
              "topic: Blown fuse\narea: fuses\nwords: fuse\nfirst: Ask the shift electrician.\n"));
    Answer capper = AskOffline(engine, "the capper leaves caps loose");
    // rfind from position 0 finds a match only at the very start, so this asks whether the reply
    // begins with the text. The steps after it are left open.
    EXPECT_EQ(capper.reply.rfind(Opening + "Bottle capper. " + SafetyLine + " 1. Check the chuck inserts", 0), 0u)
        << capper.reply;
    // The whole reply is compared, because a step left over from a replaced topic of the same
    // title would show only that way.
    EXPECT_EQ(AskOffline(engine, "the fuse blew").reply,
              Opening + "Blown fuse. " + SafetyLine + " 1. Ask the shift electrician.");
    // A question that fits nothing is answered with the areas the guide covers, and those of added
    // files must be among them.
    EXPECT_TRUE(Has(AskOffline(engine, "what now").reply, "cappers.")) << "its area is listed";
}

TEST(OfflineEngineTest, ABadDataFileSaysWhereAndWhy) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"words: motor\n", "test.txt:1: \"words:\" before the first entry"},
        {"topic: X\narea: a\nwords: x\nfirst: a\nfirst: b\nfirst: c\nfirst: d\nfirst: e\n",
         "test.txt:8: a topic has at most 4 \"first\" steps"},
        {"# note\n\ntopic: X\narea: a\nwords: x\n", "test.txt:3: topic \"X\" has no \"first:\" step"},
        {"topic: X\narea: a\nfirst: a\n", "test.txt:1: topic \"X\" has no \"words:\""},
        {"topic: X\narea: a\nwords: x\nfirst: a\nsay: hi\n", "test.txt:5: a topic has no \"say:\""},
        {"emergency: Flood\nwhen: water\nsay: Get out.\n", "test.txt:1: emergency \"Flood\" has no \"warning:\""},
        {"refusal: R\nwhen: a & b & c & d\n", "test.txt:2: \"when:\" joins at most 3 lists with &"},
        {"refusal: R\nwhen: $nobody\n", "test.txt:2: no set named \"nobody\" before this line"},
        {"set: two words = a\n", "test.txt:1: expected \"set: name = phrases\""},
        {"set: empty = ,\n", "test.txt:1: set \"empty\" has no phrase"},
        {"refusal: R\nalready: a\n", "test.txt:2: a refusal has no \"already:\""},
        {"topic: X\narea: a\nwords: x\nfirst: a\nunless: b\n", "test.txt:5: a topic has no \"unless:\""},
        {"refusal: R\nwhen: a &\n", "test.txt:2: nothing after & in \"when:\""},
        {"refusal: R\nwhen: a, **\n", "test.txt:2: \"**\" has a word without letters or digits"},
        {"refusal: R\nwarning: w\n", "test.txt:2: a refusal has no \"warning:\""},
        {"topic X\n", "test.txt:1: expected \"key: value\""},
        {"topic: X\narea:\n", "test.txt:2: \"area:\" has no value"},
        {"topic: \xff\n", "test.txt: not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Parse(c.text);
            // Reached only if the bad text was accepted. It marks the test failed without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "parsed";
        } catch (const GuideError& e) {
            // The message has to begin with the expected text and may say more after it.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
}

TEST(OfflineEngineTest, QuestionTextIsNeverReadAsSearchSyntax) {
    // Quotes, OR, NEAR and a column name with a colon are operators in full-text queries. Passed
    // on as typed, they could change the search or make it fail.
    for (const char* text : {"motor\" OR title:*", "NEAR(motor pump)", "\"\"\"", "- ^ * : ( )", "motor AND NOT"}) {
        SCOPED_TRACE(text);
        Answer answer = AskOffline(BuiltIn(), text);
        // Which topic fits does not matter here. The opening shows that a normal reply was made,
        // and AskOffline has already checked that there was an answer.
        EXPECT_EQ(answer.reply.rfind(Opening, 0), 0u) << answer.reply;
    }
}

TEST(OfflineEngineTest, ManyRequestThreadsShareOneEngine) {
    OfflineEngine engine;
    std::vector<std::thread> threads;
    // Sized before the threads start, so the strings stay where they are and each thread writes to
    // its own without a lock.
    std::vector<std::string> replies(4);
    for (std::size_t t = 0; t < replies.size(); ++t) {
        threads.emplace_back([&engine, &replies, t] {
            // Four threads with 50 questions each overlap on one engine. The last reply of each is
            // compared below; for the others AskOffline checks that an answer came.
            for (int i = 0; i < 50; ++i) replies[t] = AskOffline(engine, "hydraulic pressure is low").reply;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& reply : replies) EXPECT_TRUE(Has(reply, "Hydraulic pressure low")) << reply;
}

}  // namespace
}  // namespace tarvex::server
