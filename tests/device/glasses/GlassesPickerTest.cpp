#include <algorithm>
#include <string>
#include <vector>

#include "history/HistoryFixture.h"

namespace tarvex {
namespace {

class GlassesPickerTest : public HistoryTest {
protected:
    void Say(std::string phrase) {
        glasses.Hear(std::move(phrase));
        Frame();
    }
    std::vector<std::string> Selects() const {
        std::vector<std::string> found;
        for (const std::string& c : app->CurrentGlassesCommands())
            if (c.starts_with("Select ")) found.push_back(c);
        return found;
    }
};

TEST_F(GlassesPickerTest, OffersThePickersLabelsAndTheirPositions) {
    StartWithMachines(Numbered(12));
    EXPECT_EQ(app->CurrentGlassesCommands(),
              (std::vector<std::string>{"New machine", "Skip", "M1", "M2", "M3", "M4", "M5", "Next page", "Select one",
                                        "Select two", "Select three", "Select four", "Select five", "Select six",
                                        "Select seven", "Select eight", "Scroll down", "Scroll up"}));
}

// Spoken in digits, a position past the ten offered still names its label.
TEST_F(GlassesPickerTest, OffersAtMostTenPositions) {
    StartWithMachines(Numbered(12));
    app->pickerCanGoBack = true;
    app->machinesError = "The machine list could not be loaded";
    app->machinePage = 1;
    ASSERT_EQ(app->GlassesButtons().size(), 11u);  // four fixed, five names, two pages
    const std::vector<std::string> selects = Selects();
    ASSERT_EQ(selects.size(), 10u);
    EXPECT_EQ(selects.back(), "Select ten");
    Say("Select ten");
    EXPECT_EQ(app->machinePage, 0) << "the tenth label is Previous page";
    app->machinePage = 1;
    Say("Select 11");
    EXPECT_EQ(app->machinePage, 2) << "the eleventh is Next page";
}

// The service is told which phrases choose a machine, by name or by place, to
// choose one only when clearly said, and what the other screens offer, to
// tell those apart.
TEST_F(GlassesPickerTest, TheOfferNamesThePagesMachinesAndTheOtherScreensPhrases) {
    StartWithMachines(Numbered(7));
    Frame();
    const GlassesOffer& offer = glasses.lastOffer;
    EXPECT_EQ(offer.phrases, app->CurrentGlassesCommands());
    EXPECT_EQ(offer.names, (std::vector<std::string>{"M1", "M2", "M3", "M4", "M5"}));
    EXPECT_EQ(offer.positions,
              (std::vector<std::string>{"Select three", "Select four", "Select five", "Select six", "Select seven"}));
    const auto elsewhere = [&](const std::string& p) {
        return std::find(offer.elsewhere.begin(), offer.elsewhere.end(), p) != offer.elsewhere.end();
    };
    EXPECT_TRUE(elsewhere("Capture") && elsewhere("Confirm close") && elsewhere("Select ten"));
    EXPECT_FALSE(elsewhere("Skip") || elsewhere("Select one") || elsewhere("Scroll down")) << "those are on offer";
    Say("Skip");
    ASSERT_FALSE(app->PickingMachine());
    EXPECT_TRUE(glasses.lastOffer.names.empty());
    EXPECT_TRUE(glasses.lastOffer.elsewhere.empty());
    EXPECT_TRUE(glasses.lastOffer.positions.empty());
}

TEST_F(GlassesPickerTest, PositionsAndPhrasesGoToThePicker) {
    StartWithMachines(Numbered(12));
    const std::string session = app->sessionId;
    Say("next page");
    EXPECT_EQ(app->machinePage, 1);
    Say("New Session");  // the picker does not know it, and nothing else hears it
    EXPECT_EQ(app->sessionId, session);
    Say("Select three");
    EXPECT_EQ(app->machineId, 105) << "the third label of page two is M6";
    EXPECT_FALSE(app->PickingMachine());
}

TEST_F(GlassesPickerTest, SelectTwoSkips) {
    StartWithMachines(Numbered(3));
    Say("Select two");
    EXPECT_TRUE(app->machineSkipped);
    EXPECT_FALSE(app->PickingMachine());
}

// A label that reads like a position is said for its own name, not taken as another position.
TEST_F(GlassesPickerTest, AMachineNamedLikeAPositionIsPickedByItsPosition) {
    StartWithMachines({"Select two", "Lathe 1"});
    Say("Select three");
    EXPECT_EQ(app->machineId, 100);
    EXPECT_EQ(app->machineName, "Select two");
}

TEST_F(GlassesPickerTest, TheSafetyNoticeOverThePickerTakesItsOwnPhrases) {
    StartConnected(HistoryOn);
    AnswerList(200, MachinesBody(Numbered(3)));
    ASSERT_TRUE(app->showSafety);
    Say("skip");
    EXPECT_FALSE(app->machineSkipped);
    Say("i understand");
    EXPECT_FALSE(app->showSafety);
    EXPECT_TRUE(app->PickingMachine());
}

TEST_F(GlassesPickerTest, DictationNamesTheNewMachineUpToOneHundredCharacters) {
    StartWithMachines(Numbered(3));
    Say("new machine");
    ASSERT_TRUE(app->newMachineMode);
    app->newMachineError = "A machine needs a name";
    const std::string status = app->status;
    const std::string name = "Line 4 " + std::string(143, 'x');
    glasses.Deliver("OnGlassesCommandDictation", "  " + name + "  ");
    Frame();
    EXPECT_EQ(app->newMachineName, name.substr(0, 100));
    EXPECT_EQ(app->newMachineError, "");
    EXPECT_EQ(app->status, status);
    EXPECT_EQ(app->message, "");
}

// The list is longer than the screen on a phone held sideways.
TEST_F(GlassesPickerTest, ScrollPhrasesScrollThePickersList) {
    StartWithMachines(Numbered(12));
    Show();
    Say("scroll down");
    const float down = app->convScroll.y;
    EXPECT_GT(down, 0.0f);
    Say("scroll up");
    EXPECT_LT(app->convScroll.y, down);
    EXPECT_TRUE(app->PickingMachine());
}

// Talk on the form names the machine; a "send" in it is part of the name.
TEST_F(GlassesPickerTest, TalkOnTheFormDictatesTheNameAndSendsNothing) {
    StartWithMachines(Numbered(3));
    Say("new machine");
    Say("talk");
    ASSERT_TRUE(app->dictating);
    // A character of two UTF-16 units at the 100th: it does not fit.
    const std::string name = "pump " + std::string(94, 'x') + "\xF0\x9F\x98\x80 send";
    recognizer.DeliverResults(TranscriptBundle({name}));
    recognizer.Flush();
    Frame();
    EXPECT_EQ(app->newMachineName, name.substr(0, 99));
    EXPECT_FALSE(app->dictating);
    EXPECT_EQ(app->message, "");
    FrameAt(30.0);
    EXPECT_TRUE(To("/api/ask").empty());
    EXPECT_TRUE(app->newMachineMode);
}

}  // namespace
}  // namespace tarvex
