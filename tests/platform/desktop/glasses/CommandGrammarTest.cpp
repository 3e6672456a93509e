/*
 * Checks the way from offered phrases to the text of a speech grammar, with a small word set in
 * place of a real pronunciation dictionary. SpokenCommands turns a phrase into plain lower-case
 * words and keeps the phrase itself beside them, and CommandGrammar joins the words of those
 * commands into one JSGF rule. Both are handed Known, so what the tests expect depends on which
 * words Dictionary holds. NumberInWords and BritishVariants are checked on their own, as plain
 * functions from text to text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/desktop/glasses/CommandGrammar.h"

namespace tarvex {
namespace {

// std::less<> lets Known look up a string_view without building a string. Numbers are looked up by
// their spoken words, so "Select 21" needs both "twenty" and "one" here; taking a word out turns
// the phrases that use it into ones that cannot be listened for.
const std::set<std::string, std::less<>> Dictionary = {"take",     "image", "send",   "line", "two",  "palletizer",
                                                       "conveyor", "three", "select", "talk", "yes",  "o'clock",
                                                       "no",       "okay",  "twenty", "one",  "zoom", "in"};
bool Known(std::string_view word) { return Dictionary.contains(word); }

struct SpokenCase {
    std::string phrase;
    std::string words;  // empty: cannot be listened for
};

class SpokenForm : public testing::TestWithParam<SpokenCase> {};

// An empty expectation means the phrase is left out of the result altogether, not returned with
// empty words.
TEST_P(SpokenForm, IsLowerCaseWordsWithNumbersWrittenOut) {
    const auto commands = SpokenCommands({GetParam().phrase}, Known);
    if (GetParam().words.empty()) {
        EXPECT_TRUE(commands.empty());
        return;
    }
    // Fatal on failure, because the next lines index the first command.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].words, GetParam().words);
    EXPECT_EQ(commands[0].phrase, GetParam().phrase);
}

// "Select 21" shows the whole path: lower case, 21 written as "twenty one", then each word found
// in Dictionary. Punctuation separates words or falls away, but the apostrophe of "o'clock" stays.
// One unknown word drops the whole phrase, as "Größe 3" shows although "three" is known, and
// 1234567 is beyond the numbers that have words. The characters ; < > | have a meaning in JSGF, so
// they must not get through.
INSTANTIATE_TEST_SUITE_P(Phrases, SpokenForm,
                         testing::Values(SpokenCase{"Take image", "take image"}, SpokenCase{"SEND", "send"},
                                         SpokenCase{"Line 2 Palletizer", "line two palletizer"},
                                         SpokenCase{"Conveyor #3!", "conveyor three"},
                                         SpokenCase{"  Zoom-in  ", "zoom in"},
                                         SpokenCase{"Select 21", "select twenty one"}, SpokenCase{"O'clock", "o'clock"},
                                         // No pronunciation: listened for only by position.
                                         SpokenCase{"Größe 3", ""}, SpokenCase{"Xyzzy", ""},
                                         SpokenCase{"Line 1234567", ""}, SpokenCase{"", ""}, SpokenCase{" - ", ""},
                                         // Nothing but words reaches the grammar.
                                         SpokenCase{"send; <talk> | yes", "send talk yes"}));

// Sameness is judged on the spoken words: "Select 3" and "Select three" both become "select
// three", and the earlier one supplies the phrase handed back. Five phrases leave three commands,
// in the order offered.
TEST(SpokenCommands, KeepTheFirstOfPhrasesThatSoundTheSame) {
    const auto commands = SpokenCommands({"Talk", "Send", "talk", "Select 3", "Select three"}, Known);
    EXPECT_EQ(commands, (std::vector<SpokenCommand>{{"talk", "Talk"}, {"send", "Send"}, {"select three", "Select 3"}}));
}

TEST(NumbersInWords, ReadAsSpoken) {
    const std::pair<std::string, std::string> cases[] = {
        {"0", "zero"},
        {"007", "seven"},
        {"13", "thirteen"},
        {"20", "twenty"},
        {"42", "forty two"},
        {"100", "one hundred"},
        {"105", "one hundred five"},
        {"999", "nine hundred ninety nine"},
        {"1000", "one thousand"},
        {"2026", "two thousand twenty six"},
        {"999999", "nine hundred ninety nine thousand nine hundred ninety nine"},
        {"1000000", ""},
        {"", ""}};
    // Leading zeros do not count, so "007" is "seven". The range ends at 999999; one more, or no
    // digits, gives an empty string.
    for (const auto& [digits, words] : cases) EXPECT_EQ(NumberInWords(digits), words) << digits;
}

TEST(CommandGrammarText, OffersTheCommandsBesideTheKnownRemarks) {
    const auto commands = SpokenCommands({"Take image", "Send", "Select 3"}, Known);
    EXPECT_EQ(CommandGrammar(commands, Known),
              "#JSGF V1.0;\ngrammar commands;\n"
              "public <utterance> = take image | send | select three | yes | no | okay;\n");
}

// A remark already among the commands must appear once: the rule has three alternatives here, not
// six.
TEST(CommandGrammarText, ARemarkThatIsACommandIsACommand) {
    const auto commands = SpokenCommands({"Yes", "No", "Okay"}, Known);
    EXPECT_EQ(CommandGrammar(commands, Known),
              "#JSGF V1.0;\ngrammar commands;\npublic <utterance> = yes | no | okay;\n");
}

// Phones are ARPAbet symbols separated by spaces. An empty list means the word gets no further
// pronunciation.
struct VariantCase {
    std::string phones;
    std::vector<std::string> variants;
};

class British : public testing::TestWithParam<VariantCase> {};

TEST_P(British, DropsTheRNoVowelFollowsAndOpensTheVowels) {
    EXPECT_EQ(BritishVariants(GetParam().phones), GetParam().variants);
}

// An R goes when a consonant or the word's end follows, so "start" loses it and "every" keeps it.
// AA turns to AO in "stop" but not before the dropped R of "start". "capture" gives two variants,
// the first with only its ending changed and the second with the open vowel too; the comparison is
// of vectors, so their order counts.
INSTANTIATE_TEST_SUITE_P(Words, British,
                         testing::Values(VariantCase{"K L IH R", {"K L IH AH"}},             // clear
                                         VariantCase{"K AH N V EY ER", {"K AH N V EY AH"}},  // conveyor
                                         VariantCase{"F AO R", {"F AO"}},                    // four
                                         VariantCase{"S T AA R T", {"S T AA T"}},            // start: a stays long
                                         VariantCase{"B AE K", {"B AA K"}},                  // back
                                         VariantCase{"S T AA P", {"S T AO P"}},              // stop
                                         VariantCase{"K AE P CH ER", {"K AE P CH AH", "K AA P CH AH"}},  // capture
                                         VariantCase{"S EH V AH N", {"S AE V N"}},                       // seven
                                         VariantCase{"EH V ER IY", {"AE V ER IY"}},  // every: a vowel follows the r
                                         VariantCase{"R EH D", {"R AE D"}},          // red
                                         VariantCase{"W AH N", {}},                  // one
                                         VariantCase{"T AO K", {}}));                // talk

}  // namespace
}  // namespace tarvex
