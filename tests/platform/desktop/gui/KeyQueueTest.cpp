/*
 * Runs a table of key event sequences through KeyQueue and checks how TakeFrame splits them into
 * frames. Parse turns the short words of a row into events to push, and Word turns what comes out
 * back into the same notation, so that a whole run compares as one string. The queue is filled
 * completely before the first frame is taken, so the split depends on the order of events and not
 * on timing.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/gui/KeyQueue.h"

namespace tarvex {
namespace {

// "+K" a press of key K, "-K" its release, "'t" text; frames split by "|".
KeyInput Parse(const std::string& word) {
    // Text must be ruled out first, since std::stoi would throw on a word such as "'ab". "+40"
    // gives a Down of key 40, and any other first character counts as a release.
    if (word[0] == '\'') return {.kind = KeyInput::Kind::Text, .text = word.substr(1)};
    return {.kind = word[0] == '+' ? KeyInput::Kind::Down : KeyInput::Kind::Up,
            .key = std::stoi(word.substr(1)),
            .text = {}};
}

std::string Word(const KeyInput& k) {
    if (k.kind == KeyInput::Kind::Text) return "'" + k.text;
    return (k.kind == KeyInput::Kind::Down ? "+" : "-") + std::to_string(k.key);
}

struct QueueCase {
    const char* name;
    std::vector<std::string> pushed;
    std::string frames;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class KeyQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(KeyQueueTest, EachFrameTakesWhatItCanSeeInOrder) {
    KeyQueue queue;
    for (const std::string& word : GetParam().pushed) queue.Push(Parse(word));
    std::string frames;
    while (!queue.Empty()) {
        if (!frames.empty()) frames += " | ";
        std::string frame;
        for (const KeyInput& k : queue.TakeFrame()) frame += (frame.empty() ? "" : " ") + Word(k);
        // Ends the test when a queue that is not empty hands out nothing, as the loop would
        // otherwise never finish.
        ASSERT_FALSE(frame.empty()) << "a frame must take something";
        frames += frame;
    }
    EXPECT_EQ(frames, GetParam().frames);
}

// In the last row, +4 fills the first frame because a second press has to wait. The next frame
// takes +5 and also -4, whose press was seen a frame earlier, while -5 waits so that its own press
// is seen first.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyQueueTest,
    ::testing::Values(QueueCase{"PressAndReleaseInOneFrameGoOverTwo", {"+40", "-40"}, "+40 | -40"},
                      QueueCase{
                          "RepeatedEntersEachGetTheirFrames", {"+40", "-40", "+40", "-40"}, "+40 | -40 | +40 | -40"},
                      QueueCase{"TextBeforeAKeyGoesWithIt", {"'ab", "'c", "+40", "-40"}, "'ab 'c +40 | -40"},
                      QueueCase{"TextAfterAPressWaitsForTheNextFrame", {"+40", "'x", "-40"}, "+40 | 'x -40"},
                      QueueCase{"OnePressAFrame", {"+225", "+40", "-40", "-225"}, "+225 | +40 | -40 -225"},
                      QueueCase{"ReleasesOfOtherKeysGoTogether", {"+4", "+5", "-4", "-5"}, "+4 | +5 -4 | -5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
