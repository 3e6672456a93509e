/*
 * Drives the app through tying a session to a machine: the list request, the picker with its
 * pages, a new machine, skipping, changing and going back. Tests call the app directly and answer
 * the fake transfers by hand, so the state between a request and its answer can be checked too.
 * The choice itself is held in machineId, machineName and machineSkipped, while pickMachine holds
 * the wish to choose and PickingMachine() also weighs the connection. Request counts add up over a
 * whole test, so later counts include the list request made when the picker first opened.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "HistoryFixture.h"

namespace tarvex {
namespace {

constexpr std::string_view PressLine =
    "AI: Machine \"Press 4\". Images and this conversation are saved to its history. Tap Talk and describe the "
    "problem, or take an image.";
constexpr std::string_view SkipLine = "AI: This session is not saved to a machine's history.";

using MachineSelection = HistoryTest;

TEST_F(MachineSelection, FirstCheckWithHistoryOpensThePickerAndLoadsTheList) {
    StartPicking();
    EXPECT_TRUE(app->history);
    EXPECT_TRUE(app->PickingMachine());
    EXPECT_TRUE(app->machinesLoading);
    // Not loaded and loaded but empty are different states: machines holds nothing until an answer
    // has come.
    EXPECT_FALSE(app->machines);
    ASSERT_EQ(ListRequests(), 1u);
    // MachinesBody numbers the machines from 100 in the order given, so "Press 4" becomes 100 and
    // "Lathe" 101. Later tests count on these ids.
    AnswerList(200, MachinesBody({"Press 4", "Lathe"}));
    EXPECT_FALSE(app->machinesLoading);
    // This has to be an ASSERT, as the next lines read through machines.
    ASSERT_TRUE(app->machines);
    EXPECT_EQ(*app->machines, (std::vector<MachineDto>{Machine(100, "Press 4"), Machine(101, "Lathe")}));
    EXPECT_EQ(app->machines->front().items, 0);
    EXPECT_TRUE(app->machinesError.empty());
    EXPECT_TRUE(app->PickingMachine()) << "the picker stays until something is chosen";
}

TEST_F(MachineSelection, PickerShowsOnlyWhileConnectedAndItsStateWaits) {
    StartWithMachines({"Press 4"});
    // Losing the connection hides the picker but leaves pickMachine set. The wish to choose
    // therefore survives the outage, and the picker returns without a new request for it.
    app->serverState = ServerState::Offline;
    EXPECT_FALSE(app->PickingMachine());
    EXPECT_TRUE(app->pickMachine);
    app->serverState = ServerState::Connected;
    EXPECT_TRUE(app->PickingMachine());
}

// One way of touching a session between a check without history and a check with it. opens is what
// the second check should do, both to the picker and to the list request.
struct SecondCheckCase {
    const char* name;
    std::function<void(TarvexApp&)> before;  // with history still off
    bool opens;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const SecondCheckCase& c, std::ostream* os) { *os << c.name; }

class SecondCheck : public HistoryTest, public ::testing::WithParamInterface<SecondCheckCase> {};

// History is switched on for the company while the app runs; only a session
// that is still untouched is asked for its machine.
TEST_P(SecondCheck, OpensThePickerOnlyOverAnUntouchedSession) {
    StartConnected();
    app->DismissSafety();
    GetParam().before(*app);
    CheckAgain(HistoryOn);
    EXPECT_EQ(app->PickingMachine(), GetParam().opens);
    // The list is loaded together with opening the picker, so a picker that stays shut must cost
    // no request.
    EXPECT_EQ(ListRequests(), GetParam().opens ? 1u : 0u);
}

// The last three cases set one mark of a touched session each, which shows that any one of them
// alone keeps the picker shut. The case names become part of the test names, so they must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondCheck,
    ::testing::Values(SecondCheckCase{"Untouched", [](TarvexApp&) {}, true},
                      SecondCheckCase{"SessionUsed", [](TarvexApp& a) { a.sessionUsed = true; }, false},
                      SecondCheckCase{"Skipped", [](TarvexApp& a) { a.SkipMachine(); }, false},
                      SecondCheckCase{"MachineChosen", [](TarvexApp& a) { a.machineId = 3; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineSelection, UsedSessionIsNeverReopenedByALaterCheck) {
    StartWithMachines({"Press 4"});
    app->PickMachine(app->machines->front());
    // The answer is set up before SendButton sends the question, so that the question is over when
    // the later checks run.
    web.Respond(200, R"({"reply":"ok","historySaved":true})");
    app->message = "motor hums";
    app->SendButton();
    Frame();
    // History goes off and on again at the service between two checks.
    CheckAgain(R"({"company":"Acme"})");
    // An answer that gives the company but says nothing of history counts as history off, and
    // machineId goes back to 0, its value for no machine.
    EXPECT_EQ(app->machineId, 0) << "history off forgets the machine";
    // The machine is forgotten by now and nothing was skipped, so the question already asked is
    // what keeps the picker shut. Without that rule a conversation in progress would be
    // interrupted to ask for a machine.
    CheckAgain(HistoryOn);
    EXPECT_FALSE(app->pickMachine);
    EXPECT_EQ(ListRequests(), 1u);
}

TEST_F(MachineSelection, SkipHoldsForTheSessionAndANewSessionAsksAgain) {
    StartWithMachines({"Press 4"});
    // A skip is a choice of its own: machineId is 0 just as before any choice, and machineSkipped
    // tells the two apart.
    app->SkipMachine();
    EXPECT_FALSE(app->PickingMachine());
    EXPECT_TRUE(app->machineSkipped);
    EXPECT_EQ(app->machineId, 0);
    EXPECT_EQ(app->status, "Ready");
    EXPECT_EQ(app->log.front(), SkipLine);
    // Turned off and on again: a skip is kept through history going off.
    CheckAgain(R"({"company":"Acme"})");
    // This differs from a picked machine, which is forgotten when history goes off.
    EXPECT_TRUE(app->machineSkipped);
    CheckAgain(HistoryOn);
    EXPECT_FALSE(app->pickMachine);

    // A new session drops the skip and loads the list again: one request from the start plus this
    // one makes the 2 below. The checks in between added none.
    app->NewSession();
    EXPECT_TRUE(app->PickingMachine());
    EXPECT_FALSE(app->machineSkipped);
    EXPECT_EQ(ListRequests(), 2u);
    // A question of a skipped session names no machine.
    app->SkipMachine();
    FakeTransferState& ask = AskPending("motor hums");
    // The field is left out altogether, not sent as 0.
    EXPECT_FALSE(HasField(ask.request, "historyMachineId"));
}

TEST_F(MachineSelection, PickTiesTheSessionAndTheQuestionCarriesTheMachine) {
    StartWithMachines({"Lathe", "Press 4"});
    // Scrolled away on purpose. From a start at 0 the check of convScroll below would pass even if
    // picking left the view where it was.
    app->convScroll = {0, 80};
    // The second machine is picked, with id 100 + 1 = 101, so code that took the first entry
    // regardless would fail here.
    app->PickMachine(app->machines->at(1));
    EXPECT_FALSE(app->PickingMachine());
    EXPECT_EQ(app->machineId, 101);
    EXPECT_EQ(app->machineName, "Press 4");
    EXPECT_EQ(app->status, "Machine: Press 4");
    EXPECT_EQ(app->log.front(), PressLine);
    EXPECT_EQ(app->convScroll.y, 0);
    FakeTransferState& ask = AskPending("motor hums");
    EXPECT_EQ(FieldOf(ask.request, "historyMachineId"), "101");
    // The two fields are separate: picking a machine for the history does not fill in machineId,
    // which stays "unknown".
    EXPECT_EQ(FieldOf(ask.request, "machineId"), "unknown");
    Answer(ask, 200, R"({"reply":"ok","historySaved":true})");
    // The machine's name joins the status because the answer reports historySaved as true.
    EXPECT_EQ(app->status, "Answer received - saved to Press 4");
}

// choose makes the first choice; the other fields are the state that going back has to restore
// after the picker was reopened.
struct BackCase {
    const char* name;
    std::function<void(TarvexApp&)> choose;
    std::int32_t machineId;
    bool skipped;
    std::string status;
};

void PrintTo(const BackCase& c, std::ostream* os) { *os << c.name; }

class ChangeBeforeQuestion : public HistoryTest, public ::testing::WithParamInterface<BackCase> {};

TEST_P(ChangeBeforeQuestion, ReopensOverTheSameSessionAndBackRestoresTheChoice) {
    const BackCase& c = GetParam();
    StartWithMachines({"Press 4"});
    c.choose(*app);
    // Both values are taken after choose, since choosing writes a line to the log itself. Taken
    // earlier, the count would be one short and the last check on it would fail.
    const std::string session = app->sessionId;
    const std::size_t logLines = app->log.size();
    app->ChangeMachine();
    EXPECT_TRUE(app->PickingMachine());
    EXPECT_TRUE(app->pickerCanGoBack);
    EXPECT_EQ(app->sessionId, session);
    // One request from the start and one from ChangeMachine.
    EXPECT_EQ(ListRequests(), 2u);
    EXPECT_TRUE(app->machines) << "the earlier list shows while the new one loads";
    app->PickerBack();
    EXPECT_FALSE(app->pickMachine);
    EXPECT_FALSE(app->pickerCanGoBack);
    EXPECT_EQ(app->machineId, c.machineId);
    // The table picks no machine but "Press 4", so an id above 0 implies that name and 0 implies
    // an empty one.
    EXPECT_EQ(app->machineName, c.machineId > 0 ? "Press 4" : "");
    EXPECT_EQ(app->machineSkipped, c.skipped);
    EXPECT_EQ(app->status, c.status);
    EXPECT_EQ(app->log.size(), logLines) << "going back adds no line";
    // No question was asked, so there is nothing to end and the same session can be tied to
    // another machine.
    EXPECT_EQ(Sent("/api/end"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeBeforeQuestion,
                         ::testing::Values(BackCase{"Machine", [](TarvexApp& a) { a.PickMachine(a.machines->front()); },
                                                    100, false, "Machine: Press 4"},
                                           BackCase{"Skip", [](TarvexApp& a) { a.SkipMachine(); }, 0, true, "Ready"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither a machine nor a skip has been chosen yet, so there is no earlier choice to go back to.
TEST_F(MachineSelection, ChangeWithNothingChosenOffersNoBack) {
    StartWithMachines({"Press 4"});
    app->ChangeMachine();
    EXPECT_TRUE(app->PickingMachine());
    EXPECT_FALSE(app->pickerCanGoBack);
}

TEST_F(MachineSelection, ChangeAfterAQuestionStartsANewSessionThatBackTiesToTheSameMachine) {
    StartWithMachines({"Press 4"});
    app->PickMachine(app->machines->front());
    // The question has to be answered before the change, because ChangeMachine does nothing while
    // one is in flight.
    Answer(AskPending("motor hums"), 200, R"({"reply":"ok","historySaved":true})");
    // Kept before ChangeMachine, which replaces sessionId. The end request must name the old
    // session, not the new one.
    const std::string old = app->sessionId;
    app->ChangeMachine();
    ASSERT_EQ(Sent("/api/end"), 1u);
    EXPECT_EQ(FieldOf(To("/api/end")[0]->request, "sessionId"), old);
    EXPECT_NE(app->sessionId, old);
    EXPECT_TRUE(app->PickingMachine());
    EXPECT_TRUE(app->pickerCanGoBack);
    // The new session is not tied to anything while the picker is open. The earlier machine waits
    // in backMachineId, from where PickerBack ties it to the new session.
    EXPECT_EQ(app->machineId, 0);
    EXPECT_EQ(app->backMachineId, 100);
    app->PickerBack();
    EXPECT_EQ(app->status, "Machine: Press 4");
    FakeTransferState& ask = AskPending("still hums");
    EXPECT_EQ(FieldOf(ask.request, "sessionId"), app->sessionId);
    EXPECT_EQ(FieldOf(ask.request, "historyMachineId"), "100");
}

TEST_F(MachineSelection, ChangeWhileAQuestionIsInFlightDoesNothing) {
    StartWithMachines({"Press 4"});
    app->PickMachine(app->machines->front());
    // Left unanswered on purpose: the pending question is what blocks the change.
    AskPending("motor hums");
    const std::string session = app->sessionId;
    app->ChangeMachine();
    EXPECT_FALSE(app->pickMachine);
    EXPECT_FALSE(app->pickerCanGoBack);
    EXPECT_EQ(app->machineId, 100);
    EXPECT_EQ(app->sessionId, session);
    // Still the request from the start, so the blocked change did not reload the list either.
    EXPECT_EQ(ListRequests(), 1u);
}

TEST_F(MachineSelection, ChangeEndsDictation) {
    StartWithMachines({"Press 4"});
    app->SkipMachine();
    app->StartTalking();
    // Without this the last check would pass even if dictation had never begun.
    ASSERT_TRUE(app->dictating);
    app->ChangeMachine();
    EXPECT_FALSE(app->dictating);
}

// sent is also the switch between the two outcomes: empty means that the save must be ignored.
struct SaveCase {
    const char* name;
    std::string typed;
    std::string sent;  // empty: nothing is sent
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveName : public HistoryTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveName, SendsTheTrimmedNameOrNothing) {
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    app->newMachineName = GetParam().typed;
    // Planted so that both outcomes show: a save that goes out clears it, and one that is ignored
    // leaves it standing.
    app->newMachineError = "earlier refusal";
    // Run returns while the create is still waiting for its answer, which is why creatingMachine
    // can be seen as true below.
    Run(app->SaveNewMachine());
    if (GetParam().sent.empty()) {
        EXPECT_EQ(Creates(), 0u);
        EXPECT_FALSE(app->creatingMachine);
        EXPECT_EQ(app->newMachineError, "earlier refusal") << "nothing changes and nothing shows";
        return;
    }
    ASSERT_EQ(Creates(), 1u);
    EXPECT_EQ(FieldOf(Machines(HttpMethod::Post)[0]->request, "name"), GetParam().sent);
    EXPECT_TRUE(app->creatingMachine);
    EXPECT_TRUE(app->newMachineError.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SaveName,
                         ::testing::Values(SaveCase{"Plain", "Line 7", "Line 7"},
                                           SaveCase{"SpacesAtBothEnds", "  Line 7 \t", "Line 7"},
                                           SaveCase{"UnicodeSpaces", "\u00a0Line 7\u2003", "Line 7"},
                                           SaveCase{"OnlySpaces", "   ", ""}, SaveCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineSelection, OneSaveAtATimeAndTheCreatedMachineIsPickedWithTheServicesName) {
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    app->newMachineName = "line 7";
    Run(app->SaveNewMachine());
    // The first save is still unanswered, so this one is dropped. Otherwise a double tap would ask
    // for the machine twice.
    Run(app->SaveNewMachine());
    EXPECT_EQ(Creates(), 1u);
    AnswerCreate(200, R"({"id":17,"name":"Line 7","created":true})");
    EXPECT_FALSE(app->creatingMachine);
    EXPECT_FALSE(app->pickMachine);
    EXPECT_FALSE(app->newMachineMode);
    EXPECT_EQ(app->machineId, 17);
    EXPECT_EQ(app->status, "Machine: Line 7");
    EXPECT_FALSE(app->machines) << "the next opening loads the list afresh";
    app->ChangeMachine();
    EXPECT_EQ(ListRequests(), 2u);
    EXPECT_TRUE(app->machinesLoading);
}

TEST_F(MachineSelection, RefusedCreateKeepsTheFormWithItsName) {
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    // The space at the end is trimmed in the request but must stay in the field, so that a refusal
    // gives back the text as it was typed.
    app->newMachineName = "Press 4 ";
    Run(app->SaveNewMachine());
    AnswerCreate(409, R"({"message":"That name is taken."})");
    EXPECT_TRUE(app->newMachineMode);
    EXPECT_TRUE(app->PickingMachine());
    EXPECT_EQ(app->newMachineName, "Press 4 ");
    // The message comes from the body of the answer and stands beside the form, which stays open
    // for another try.
    EXPECT_EQ(app->newMachineError, "That name is taken.");
    EXPECT_EQ(app->machineId, 0);
    // Cancelling forgets both.
    app->CancelNewMachine();
    EXPECT_FALSE(app->newMachineMode);
    EXPECT_TRUE(app->newMachineName.empty());
    EXPECT_TRUE(app->newMachineError.empty());
}

TEST_F(MachineSelection, CreateThatEndsAfterThePickerClosedStillPicksTheMachine) {
    StartWithMachines({"Press 4"});
    app->StartNewMachine();
    app->newMachineName = "Line 7";
    Run(app->SaveNewMachine());
    // The skip closes the picker while the create is on its way. The answer comes later and wins:
    // it picks machine 17 and takes the skip back.
    app->SkipMachine();
    AnswerCreate(200, R"({"id":17,"name":"Line 7"})");
    EXPECT_EQ(app->machineId, 17);
    EXPECT_FALSE(app->machineSkipped);
}

// The same refusal can reach the app from two requests, the list or a create, and must leave the
// same state behind.
struct NoHistoryCase {
    const char* name;
    bool fromCreate;
};

void PrintTo(const NoHistoryCase& c, std::ostream* os) { *os << c.name; }

class NoHistory : public HistoryTest, public ::testing::WithParamInterface<NoHistoryCase> {};

TEST_P(NoHistory, RefusalTurnsHistoryOffAndClosesTheFormAndThePicker) {
    // The list request is still open at this point, so one case can refuse it directly while the
    // form is already showing.
    StartPicking();
    app->StartNewMachine();
    app->newMachineName = "Line 7";
    // A taken name is refused with 409 and a message and leaves the form open. This refusal also
    // carries a reason, and the app gives up history instead of showing an error on the form.
    const std::string refusal = R"({"message":"Machine history is off.","reason":"no_history"})";
    if (GetParam().fromCreate) {
        // The list is answered well first, so that in this case the refusal comes from the create
        // alone.
        AnswerList(200, MachinesBody({"Press 4"}));
        Run(app->SaveNewMachine());
        AnswerCreate(403, refusal);
    } else {
        AnswerList(403, refusal);
    }
    EXPECT_FALSE(app->history);
    EXPECT_FALSE(app->pickMachine);
    EXPECT_FALSE(app->newMachineMode);
    EXPECT_FALSE(app->pickerCanGoBack);
    EXPECT_FALSE(app->machines);
    // The refusal is told by a line in the log, not as an error of the list.
    EXPECT_TRUE(app->machinesError.empty());
    EXPECT_EQ(app->status, "Ready");
    EXPECT_EQ(app->log.front(), HistoryOffLine);
    // Questions still work after the refusal; they just name no machine.
    FakeTransferState& ask = AskPending("motor hums");
    EXPECT_FALSE(HasField(ask.request, "historyMachineId"));
}

INSTANTIATE_TEST_SUITE_P(Table, NoHistory,
                         ::testing::Values(NoHistoryCase{"FromTheList", false}, NoHistoryCase{"FromACreate", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineSelection, FailedReloadKeepsTheEarlierListAndOneLoadRunsAtATime) {
    StartWithMachines({"Press 4"});
    Run(app->LoadMachines());
    // Dropped, as the load before it is still unanswered: one request from the start and one
    // reload make 2.
    Run(app->LoadMachines());
    EXPECT_EQ(ListRequests(), 2u);
    // The body is empty, so there is no message to show and the text is built from the status
    // code.
    AnswerList(404, "");
    EXPECT_EQ(app->machinesError, "Machine list not available (error 404).");
    ASSERT_TRUE(app->machines);
    EXPECT_EQ(app->machines->size(), 1u);
    // The failed load has ended, so a new one may start. Its answer is not in yet, which shows
    // that the error goes at the start and not with the result.
    Run(app->LoadMachines());
    EXPECT_TRUE(app->machinesError.empty()) << "a load starts with the error cleared";
}

TEST_F(MachineSelection, ListShrinkingUnderTheCurrentPageBringsThePageBack) {
    StartWithMachines(Numbered(12));
    EXPECT_EQ(app->PageCount(), 3);
    // Pages count from 0, so this is the last of the three and begins at the eleventh machine.
    // Four machines fill page 0 only, and a page left at 2 would show nothing.
    app->machinePage = 2;
    Run(app->LoadMachines());
    AnswerList(200, MachinesBody(Numbered(4)));
    EXPECT_EQ(app->machinePage, 0);
    EXPECT_EQ(app->PageCount(), 1);
}

// page is the index from 0 that is shown, while pages is the total expected from PageCount().
struct PageCase {
    const char* name;
    std::optional<int> count;  // none: no list loaded
    int page;
    int pages;
    std::vector<std::string> onPage;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Paging : public HistoryTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(Paging, PagesGoByFive) {
    const PageCase& c = GetParam();
    StartPicking();
    // Without a count the request stays unanswered, which leaves machines without a list.
    if (c.count) AnswerList(200, MachinesBody(Numbered(*c.count)));
    // Set after the answer, since a new list can move the page.
    app->machinePage = c.page;
    EXPECT_EQ(app->PageCount(), c.pages);
    std::vector<std::string> names;
    for (const MachineDto& m : app->PageMachines()) names.push_back(m.name);
    EXPECT_EQ(names, c.onPage);
}

// The total is the count divided by five, rounded up, but at least 1: five machines give 1 page,
// six give 2, none give 1. Page 1 of twelve starts at index 5 with M6, and page 2 at index 10 with
// the two that are left.
INSTANTIATE_TEST_SUITE_P(Table, Paging,
                         ::testing::Values(PageCase{"NotLoaded", std::nullopt, 0, 1, {}},
                                           PageCase{"Empty", 0, 0, 1, {}},
                                           PageCase{"Five", 5, 0, 1, {"M1", "M2", "M3", "M4", "M5"}},
                                           PageCase{"SixSecondPage", 6, 1, 2, {"M6"}},
                                           PageCase{"TwelveMiddlePage", 12, 1, 3, {"M6", "M7", "M8", "M9", "M10"}},
                                           PageCase{"TwelveLastPage", 12, 2, 3, {"M11", "M12"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
