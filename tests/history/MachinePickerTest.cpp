/*
 * Tests the machine picker through its three sides: the controls drawn on the screen, the words
 * offered to and understood from speech, and the requests sent to the machines path. StartPicking
 * leaves the first list request waiting, and StartWithMachines answers it, giving the machines ids
 * from 100 in list order. After that a test taps, types or speaks, answers the requests this
 * causes, and checks the controller's fields or the next drawing. A list or create answer must
 * follow the action that sends its request, since AnswerLast fails when none is in flight.
 */
#include <string>
#include <vector>

#include "HistoryFixture.h"

namespace tarvex {
namespace {

using Strings = std::vector<std::string>;

const std::string Question = "Which machine? Images and the conversation are saved to its history.";
const std::string SkipNotice = "If you press Skip, this session will not be saved to any machine.";

// The name box is edited in place unless a test opens the on-screen keyboard.
class MachinePicker : public HistoryTest {
protected:
    MachinePicker() { keyboard.available = false; }

    // True means the word was understood, not that it changed anything: "next page" on the last
    // page is still true.
    bool Say(std::string_view word) { return app->OnPickMachineCommand(word); }
};

TEST_F(MachinePicker, FirstLoadShowsTheChoicesAndTheLoadingText) {
    StartPicking();
    Show();
    EXPECT_EQ(gui.Dump(), "Connected - Acme\nTarvex\n" + Question + "\n[New machine]\n[Skip]\n" + SkipNotice +
                              "\nLoading machines...\n");
    EXPECT_EQ(Control("Tarvex").style, app->look.header);
    EXPECT_EQ(Control(Question).style, app->look.label);
    EXPECT_EQ(Control(SkipNotice).style, app->look.small);
    EXPECT_EQ(Control("Skip").style, app->look.button);
    EXPECT_FLOAT_EQ(Control("New machine").rect.y, Control("Skip").rect.y) << "one row";
}

TEST_F(MachinePicker, EmptyListSaysSoAndDrawsNoList) {
    StartWithMachines({});
    // Cleared first, so a rect that is still empty afterwards proves that this drawing made no
    // scroll view.
    app->convRect = {};
    Show();
    EXPECT_EQ(gui.Dump(), "Connected - Acme\nTarvex\n" + Question + "\n[New machine]\n[Skip]\n" + SkipNotice +
                              "\nNo machines yet - tap New machine.\n");
    EXPECT_EQ(app->convRect, Rect{}) << "no scroll view was drawn";
}

TEST_F(MachinePicker, FailedReloadShowsTheErrorTryAgainAndTheEarlierListAtOnce) {
    StartWithMachines({"Press 4", "Lathe"});
    Run(app->LoadMachines());
    // The failed answer does not clear the names from the first load, so both machines are still
    // drawn below the error.
    AnswerList(404, "");
    Show();
    EXPECT_EQ(gui.Dump(), "Connected - Acme\nTarvex\n" + Question + "\n[New machine]\n[Skip]\n[Try again]\n" +
                              SkipNotice + "\nMachine list not available (error 404).\n[Press 4]\n[Lathe]\n");
    EXPECT_EQ(Control("Machine list not available (error 404).").style, app->look.connBadStyle);
    EXPECT_TRUE(Click("Try again"));
    // One request from the first load, one from the reload above and one from the tap.
    EXPECT_EQ(ListRequests(), 3u);
}

TEST_F(MachinePicker, BackShowsOnlyAfterAChangeOverAChoice) {
    StartWithMachines({"Press 4"});
    EXPECT_TRUE(Click("Press 4"));
    EXPECT_EQ(app->machineId, 100);
    Show();
    EXPECT_TRUE(Click("Change machine")) << gui.Dump();
    Show();
    // No new list has been answered since the tap, so Press 4 still comes from the first load.
    EXPECT_EQ(Buttons(), (Strings{"[New machine]", "[Skip]", "[Back]", "[Press 4]"}));
    EXPECT_TRUE(Click("Back"));
    EXPECT_EQ(app->status, "Machine: Press 4");
    EXPECT_TRUE(gui.Shows("Machine: Press 4 (saving to its history)")) << "the main screen is back: " << gui.Dump();
}

TEST_F(MachinePicker, TwelveMachinesAreAllListedAndSpokenFiveAtATime) {
    StartWithMachines(Numbered(12));
    Show();
    for (const std::string& name : Numbered(12)) EXPECT_TRUE(gui.Shows(name)) << name;
    const Strings fixed{"New machine", "Skip"};
    auto with = [&](Strings tail) {
        Strings all = fixed;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // Speech gets five names a page, so 12 machines make pages of 5, 5 and 2. The paging words
    // follow the names and appear just where there is a page to go to.
    EXPECT_EQ(app->PickMachineButtons(), with({"M1", "M2", "M3", "M4", "M5", "Next page"}));
    EXPECT_TRUE(Say("next page"));
    EXPECT_EQ(app->PickMachineButtons(), with({"M6", "M7", "M8", "M9", "M10", "Previous page", "Next page"}));
    EXPECT_TRUE(Say("next page"));
    EXPECT_EQ(app->PickMachineButtons(), with({"M11", "M12", "Previous page"}));
    EXPECT_TRUE(Say("next page"));
    // Pages count from 0, so 2 is the page with M11 and M12.
    EXPECT_EQ(app->machinePage, 2) << "no page after the last";
    EXPECT_TRUE(Say("previous page"));
    EXPECT_EQ(app->machinePage, 1);
    Show();
    for (const std::string& name : Numbered(12)) EXPECT_TRUE(gui.Shows(name)) << "the screen is not paged: " << name;
}

TEST_F(MachinePicker, FiveMachinesNeedNoPagingWords) {
    StartWithMachines(Numbered(5));
    EXPECT_EQ(app->PickMachineButtons(), (Strings{"New machine", "Skip", "M1", "M2", "M3", "M4", "M5"}));
    // The paging words are understood even though they are not offered, and the page stays at 0.
    EXPECT_TRUE(Say("next page"));
    EXPECT_TRUE(Say("previous page"));
    EXPECT_EQ(app->machinePage, 0);
}

TEST_F(MachinePicker, LabelsOfferBackAndTryAgainOnlyWhenTheyWork) {
    StartPicking();
    EXPECT_EQ(app->PickMachineButtons(), (Strings{"New machine", "Skip"})) << "no list loaded yet";
    AnswerList(200, MachinesBody({"Press 4"}));
    // Both fields are set by hand to get Back and the error together without playing through the
    // steps that lead there.
    app->pickerCanGoBack = true;
    app->machinesError = "Can't reach the server - check the network and try again.";
    EXPECT_EQ(app->PickMachineButtons(), (Strings{"New machine", "Skip", "Back", "Try again", "Press 4"}));
}

TEST_F(MachinePicker, SpokenNameInAnyLetterCaseOnTheCurrentPagePicksIt) {
    StartWithMachines({"Press 4", "M2", "M3", "M4", "M5", "Lathe Ω"});
    // Lathe Ω is the sixth name, so it falls on the second page. It also shows that letter case is
    // ignored beyond the ASCII letters.
    EXPECT_FALSE(Say("lathe ω")) << "on the next page";
    EXPECT_TRUE(app->pickMachine);
    EXPECT_TRUE(Say("press 4"));
    EXPECT_EQ(app->machineId, 100);
    EXPECT_FALSE(app->pickMachine);

    app->ChangeMachine();
    // Opening the picker again sends a new list request, which has to be answered before the names
    // are tried.
    AnswerList(200, MachinesBody({"Press 4", "M2", "M3", "M4", "M5", "Lathe Ω"}));
    EXPECT_TRUE(Say("next page"));
    EXPECT_TRUE(Say("LATHE ω"));
    EXPECT_EQ(app->machineName, "Lathe Ω");
    EXPECT_FALSE(Say("unknown words"));
}

TEST_F(MachinePicker, BackIsAMachineNameOnlyWhenBackIsNotOffered) {
    StartWithMachines({"Press 4", "Back"});
    // Nothing was chosen before, so Back is not offered and the word falls through to the machine
    // with that name.
    EXPECT_TRUE(Say("back"));
    EXPECT_EQ(app->machineName, "Back");

    app->ChangeMachine();
    AnswerList(200, MachinesBody({"Press 4", "Back"}));
    ASSERT_TRUE(app->pickerCanGoBack);
    // The machine chosen before is itself called Back, so both outcomes would give the same name.
    // Putting Press 4 in its place lets the check below tell them apart.
    app->backMachineId = 100;
    app->backMachineName = "Press 4";
    EXPECT_TRUE(Say("back"));
    EXPECT_EQ(app->machineName, "Press 4") << "the offered Back wins over the name";

    app->ChangeMachine();
    AnswerList(200, MachinesBody({"Press 4"}));
    app->pickerCanGoBack = false;
    // With neither the offer nor a machine of that name, the word is not understood and the picker
    // stays open.
    EXPECT_FALSE(Say("back"));
    EXPECT_TRUE(app->pickMachine);
}

TEST_F(MachinePicker, FixedWordsComeFirstButTheMachineCanStillBeTapped) {
    StartWithMachines({"Skip"});
    // The word matches both the fixed choice and the machine, and the fixed choice wins.
    EXPECT_TRUE(Say("skip"));
    EXPECT_TRUE(app->machineSkipped);
    app->NewSession();
    AnswerList(200, MachinesBody({"Skip"}));
    Show();
    // Two buttons read Skip. Counting from 0, the fixed one is 0 and the machine in the list is 1.
    EXPECT_TRUE(Click("Skip", 1));
    EXPECT_EQ(app->machineId, 100);
}

TEST_F(MachinePicker, TryAgainWhileALoadRunsStartsNothingNew) {
    StartPicking();
    // The first list request is still unanswered, so the word is understood but the count stays at
    // 1.
    EXPECT_TRUE(Say("try again"));
    EXPECT_EQ(ListRequests(), 1u);
    AnswerList(200, MachinesBody({"Press 4"}));
    EXPECT_TRUE(Say("try again"));
    EXPECT_EQ(ListRequests(), 2u) << "said without an error shown, it still loads";
}

TEST_F(MachinePicker, NewMachineFormAndItsButtons) {
    StartWithMachines({"Press 4"});
    EXPECT_TRUE(Click("New machine"));
    Show();
    // Dashes inside the brackets mark a button that is greyed out, here Save because the name is
    // still empty.
    EXPECT_EQ(gui.Dump(),
              "Connected - Acme\nTarvex\nNew machine - its name (like Conveyor 3 or Line 2 Palletizer):\n{}\n[-Save-]\n"
              "[Cancel]\n");
    EXPECT_EQ(app->PickMachineButtons(), (Strings{"Talk", "Cancel"}));
    const GuiControl& box = Control("");
    EXPECT_EQ(box.id, "machine");
    EXPECT_EQ(box.kind, GuiControlKind::TextField);
    EXPECT_FLOAT_EQ(box.rect.height, app->look.rowH);

    gui.Type("machine", std::string(150, 'x'));
    Show();
    EXPECT_EQ(app->newMachineName, std::string(100, 'x')) << "the box takes at most 100 characters";
    gui.Type("machine", "  Line 7 ");
    // The first drawing takes in the typed text, and the second shows the form with the name
    // already set.
    Show();
    Show();
    EXPECT_EQ(Buttons(), (Strings{"[Save]", "[Cancel]"}));
    EXPECT_TRUE(Click("Save"));
    Show();
    EXPECT_EQ(Buttons(), (Strings{"[-Saving...-]", "[-Cancel-]"}));
    // The spaces typed around the name are not sent.
    EXPECT_EQ(FieldOf(Machines(HttpMethod::Post)[0]->request, "name"), "Line 7");
    // The message in the answer's body becomes the error shown. FormWords covers an answer with an
    // empty body, which gives a general text with the status number instead.
    AnswerCreate(409, R"({"message":"That name is taken."})");
    Show();
    EXPECT_EQ(Control("That name is taken.").style, app->look.connBadStyle);
    EXPECT_LT(Control("That name is taken.").rect.y, Control("Save").rect.y);
    EXPECT_TRUE(Click("Cancel"));
    EXPECT_FALSE(app->newMachineMode);
}

// The keys a desktop user reaches for: Enter is Save, Escape is Cancel or Back.
TEST_F(MachinePicker, EnterSavesTheNameAndEscapeCancelsTheFormOrGoesBack) {
    StartWithMachines({"Press 4"});
    ASSERT_TRUE(Click("New machine"));
    // Enter follows the same rule as the greyed-out Save button.
    gui.PressEnter("machine");
    Show();
    EXPECT_TRUE(Machines(HttpMethod::Post).empty()) << "no name, nothing to save";
    gui.Type("machine", "Line 8");
    Show();
    gui.PressEnter("machine");
    Show();
    ASSERT_EQ(Machines(HttpMethod::Post).size(), 1u);
    EXPECT_EQ(FieldOf(Machines(HttpMethod::Post)[0]->request, "name"), "Line 8");
    gui.PressEscape();
    Show();
    EXPECT_TRUE(app->newMachineMode) << "Cancel is greyed out while saving";
    AnswerCreate(409, R"({"message":"That name is taken."})");
    // The create request has been answered, so Cancel works again and Escape with it.
    gui.PressEscape();
    Show();
    EXPECT_FALSE(app->newMachineMode);

    // Without Back on the list, Escape does nothing there.
    gui.PressEscape();
    Show();
    EXPECT_TRUE(app->PickingMachine());
    ASSERT_TRUE(Click("Press 4"));
    Show();
    ASSERT_TRUE(Click("Change machine"));
    // Press 4 was chosen before the picker reopened, so Back is offered now and Escape takes it.
    gui.PressEscape();
    Show();
    EXPECT_FALSE(app->PickingMachine()) << "Back to the machine chosen before";
    EXPECT_EQ(app->machineName, "Press 4");
}

TEST_F(MachinePicker, NameOfOnlySpacesIsOfferedToSpeechYetSavesNothing) {
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    app->newMachineName = "   ";
    Show();
    EXPECT_EQ(Buttons(), (Strings{"[-Save-]", "[Cancel]"}));
    // The drawn Save button needs more than spaces, while speech offers Clear and Save as soon as
    // the name is not empty. The spoken word is then understood but sends no request.
    EXPECT_EQ(app->PickMachineButtons(), (Strings{"Talk", "Clear", "Save", "Cancel"}));
    EXPECT_TRUE(Say("save"));
    EXPECT_EQ(Creates(), 0u);
}

TEST_F(MachinePicker, FormWords) {
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    app->newMachineName = "Line 7";
    app->newMachineError = "That name is taken.";
    EXPECT_FALSE(Say("skip")) << "list words mean nothing in the form";
    EXPECT_FALSE(Say("press 4"));
    EXPECT_TRUE(Say("clear"));
    EXPECT_TRUE(app->newMachineName.empty());
    EXPECT_EQ(app->newMachineError, "That name is taken.") << "clear leaves the error";
    app->newMachineName = "Line 7";
    EXPECT_TRUE(Say("save"));
    EXPECT_EQ(Creates(), 1u);
    // The first create request is still in flight, so the word is understood without sending a
    // second one.
    EXPECT_TRUE(Say("save"));
    EXPECT_EQ(Creates(), 1u) << "one save at a time";
    EXPECT_TRUE(Say("cancel"));
    EXPECT_TRUE(app->newMachineMode) << "cancel is ignored while the machine is being created";
    // A failed create keeps the form open, so the user can try again or cancel.
    AnswerCreate(500, "");
    EXPECT_EQ(app->newMachineError, "That didn't work (error 500). Try again.");
    EXPECT_TRUE(Say("talk"));
    EXPECT_TRUE(app->dictating);
    EXPECT_TRUE(Say("talk")) << "understood while dictating too";
    // Cancel closes the form even while dictation is on.
    EXPECT_TRUE(Say("cancel"));
    EXPECT_FALSE(app->newMachineMode);
    EXPECT_TRUE(Say("new machine"));
    EXPECT_TRUE(app->newMachineMode);
}

TEST_F(MachinePicker, NameBoxWithTheOnScreenKeyboardStopsAtOneHundredCharacters) {
    // Undoes the fixture's setting, so that tapping the box opens a keyboard.
    keyboard.available = true;
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    Show();
    // The name box is empty, so the empty text finds it.
    EXPECT_TRUE(Click(""));
    ASSERT_EQ(keyboard.opened.size(), 1u);
    EXPECT_EQ(keyboard.Current().options.characterLimit, 100);
    EXPECT_FALSE(keyboard.Current().options.multiline);
    EXPECT_FALSE(keyboard.Current().options.autocorrection);
    // The fake keyboard does not enforce the limit it was given, so the cut from 120 to 100
    // characters has to come from the app.
    keyboard.Current().text = std::string(120, 'y');
    Show();
    EXPECT_EQ(app->newMachineName, std::string(100, 'y'));
    // Picking the created machine lets go of the keyboard.
    Run(app->SaveNewMachine());
    AnswerCreate(200, R"({"id":17,"name":"yyy"})");
    EXPECT_TRUE(keyboard.Current().hidden);
    EXPECT_FALSE(app->kb);
}

TEST_F(MachinePicker, ListScrollsByDraggingLikeTheConversation) {
    StartWithMachines(Numbered(12));
    Show();
    const Rect list = app->convRect;
    // The list must start below the notice; a start less than one unit above its bottom edge still
    // passes.
    EXPECT_GT(list.y, Control(SkipNotice).rect.Bottom() - 1);
    EXPECT_FLOAT_EQ(list.Bottom(), Area().Bottom());
    EXPECT_TRUE(list.Contains({Control("M1").rect.x + 1, Control("M1").rect.y + 1}));
    const Vec2 inside{list.x + 10, list.y + 10};
    Pointer(GuiEventType::PointerDown, inside);
    EXPECT_TRUE(Pointer(GuiEventType::PointerDrag, inside, {0, -30}));
    // Dragging up by 30 scrolls the list down by 30, so the content follows the finger.
    EXPECT_FLOAT_EQ(app->convScroll.y, 30);
    Pointer(GuiEventType::PointerUp, inside);
    // Opening the picker again starts at the top.
    app->SkipMachine();
    // An offset set by hand while the picker is closed; the reset to 0 must therefore come from
    // ChangeMachine.
    app->convScroll = {0, 40};
    app->ChangeMachine();
    EXPECT_EQ(app->convScroll.y, 0);
}

TEST_F(MachinePicker, TappingAMachinePicksIt) {
    StartWithMachines({"Press 4", "Lathe"});
    EXPECT_TRUE(Click("Lathe"));
    // Second in the list, so its id is 100 + 1.
    EXPECT_EQ(app->machineId, 101);
    EXPECT_EQ(app->status, "Machine: Lathe");
    Show();
    EXPECT_TRUE(gui.Shows("Talk")) << "the main screen is back: " << gui.Dump();
}

}  // namespace
}  // namespace tarvex
