// How the retrying routines (status check, machine list, agreement) count
// their attempts, pause between them and decide their outcome.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ClientFixture.h"

namespace tarvex {
namespace {

// Names the routine in a table row; StartRoutine turns it into a call on the client, which does
// not exist yet when the rows are built.
enum class Routine { Check, Machines, Agreement };

// One run of a retrying routine: the answers it meets, the callback's arguments flattened to text,
// and how many requests it may make.
struct RetryCase {
    const char* name;
    Routine routine;
    // May hold more answers than requests. In WrongKeyEndsAtOnceWithBodyRead a 200 waits behind
    // the 401, and a count of one request proves that it was not fetched.
    std::vector<FakeResponse> script;
    std::string outcome;
    // Counts the first attempt too and must be at least 1: the test expects requests - 1 pauses,
    // and that unsigned subtraction would wrap at 0. Three requests give two pauses of 3 s, one
    // request gives none.
    std::size_t requests;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// Flattens a check outcome to one line, so that a row can state the whole record and a mismatch
// can be read at a glance. A missing termsVersion prints as absent, which keeps it apart from an
// empty one, printed as ''.
std::string Describe(CheckResult result, const CheckDto& r) {
    // Indexed by the numeric value of CheckResult, so the order here has to follow the enum's. A
    // new enumerator needs its name added, or the lookup below reads past the end.
    static const char* const Names[] = {"Ok", "WrongAppKey", "UpdateRequired", "Unreachable"};
    return std::string(Names[static_cast<int>(result)]) + " company='" + r.company + "' warning='" + r.warning +
           "' terms=" + (r.termsVersion ? "'" + *r.termsVersion + "'" : "absent") +
           " history=" + (r.history ? "true" : "false");
}

// Keeps a null list apart from an empty one: "no list" means that the routine failed, "list []"
// that it succeeded with nothing in it. The entries are printed in the order received, without
// sorting.
std::string Describe(const std::optional<std::vector<MachineDto>>& list, const std::string& error,
                     const std::string& reason) {
    if (!list) return "no list, error='" + error + "' reason='" + reason + "'";
    std::string text = "list [";
    for (const auto& m : *list) text += std::to_string(m.id) + ":" + m.name + ";";
    return text + "] error='" + error + "' reason='" + reason + "'";
}

class RetryTest : public ClientTest, public testing::WithParamInterface<RetryCase> {
protected:
    // A list and not a single string, so that a callback called twice leaves two entries and fails
    // the comparison with a list of one.
    std::vector<std::string> outcomes;

    // Starts the routine with a callback that writes its arguments to outcomes. The callbacks
    // capture this, so the fixture has to outlive the Task.
    Task StartRoutine(Routine routine) {
        switch (routine) {
            case Routine::Check:
                // The callback's third argument, a string, is dropped here, so the Check rows say
                // nothing about it.
                return client.Check([this](CheckResult r, CheckDto d, std::string) { Done(Describe(r, d)); });
            case Routine::Machines:
                return client.Machines([this](std::optional<std::vector<MachineDto>> l, RequestFailure f) {
                    Done(Describe(l, f.message, f.reason));
                });
            case Routine::Agreement:
                return client.SendAgreement("2026-11-25", [this](bool ok) { Done(ok ? "true" : "false"); });
        }
        // Not reached for the three enumerators; it gives the function a value on the path after
        // the switch.
        return {};
    }

    void Done(std::string outcome) {
        MarkDone();
        outcomes.push_back(std::move(outcome));
    }
};

TEST_P(RetryTest, AttemptsPausesAndOutcome) {
    const auto& c = GetParam();
    Script(c.script);
    // One spare answer proves that no attempt beyond the last is made.
    web.Respond(200, "{}");
    Start(StartRoutine(c.routine));
    RunToEnd();

    // Exactly one callback with exactly this text: none, or a second one, fails as well.
    EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
    EXPECT_EQ(web.Count(), c.requests);
    // A pause of exactly 3 s between letting go of one request and sending the next.
    EXPECT_EQ(Pauses(), std::vector<double>(c.requests - 1, 3.0));
    // The outcome comes in the frame that finished the last request: no pause after it.
    EXPECT_EQ(doneAt, releasedAt.back());
    // Covers the failed attempts too: each request of a retried run has to be let go of, not just
    // the last.
    EXPECT_TRUE(AllReleased());
}

// The text expected when the attempts run out, whether the service answered with 5xx or not at
// all.
const std::string CantReach = "Can't reach the server - check the network and try again.";
// Begins with a space because it is joined to the result's name, as in "Unreachable" + EmptyCheck.
// It is a record in which no field was filled.
const std::string EmptyCheck = " company='' warning='' terms=absent history=false";
// Acme below is this body as Describe prints it, so the two have to be changed together.
const std::string AcmeBody = R"({"company":"ACME","warning":"Trial","termsVersion":"2026-11-25","history":true})";
const std::string Acme = " company='ACME' warning='Trial' terms='2026-11-25' history=true";
// The ids run 3, 1, so a routine that sorted the list would fail the rows that use it.
const std::string TwoMachines = R"({"machines":[{"id":3,"name":"Press"},{"id":1,"name":"Lathe"}]})";

// A readable 200, a 401 and a 426 end the check at once; the other answers here, 404 among them,
// lead to another attempt, up to three in all. The record is filled from the body of a 401 as well
// as of a 200, while the bodies of three 503 answers are dropped and the record comes back empty.
// A broken-off transfer counts as no answer even with status 200.
INSTANTIATE_TEST_SUITE_P(
    Check, RetryTest,
    testing::Values(
        RetryCase{"OkAtOnce", Routine::Check, {Answer(200, AcmeBody)}, "Ok" + Acme, 1},
        // A success the app cannot read is not the service answering.
        RetryCase{"SuccessWithEmptyBodyIsRetried",
                  Routine::Check,
                  {Answer(200), Answer(200, "<html>"), Answer(200, "[]")},
                  "Unreachable" + EmptyCheck,
                  3},
        RetryCase{
            "SuccessNotJsonThenJson", Routine::Check, {Answer(200, "<html>"), Answer(200, AcmeBody)}, "Ok" + Acme, 2},
        RetryCase{"OkOnlyHistory",
                  Routine::Check,
                  {Answer(200, R"({"history":true})")},
                  "Ok company='' warning='' terms=absent history=true",
                  1},
        RetryCase{"OkAfterTwoServerErrors",
                  Routine::Check,
                  {Answer(500), Answer(500), Answer(200, AcmeBody)},
                  "Ok" + Acme,
                  3},
        RetryCase{"WrongKeyEndsAtOnceWithBodyRead",
                  Routine::Check,
                  {Answer(401, AcmeBody), Answer(200)},
                  "WrongAppKey" + Acme,
                  1},
        RetryCase{
            "UpdateRequiredEndsAtOnce", Routine::Check, {Answer(426), Answer(200)}, "UpdateRequired" + EmptyCheck, 1},
        RetryCase{"NotFoundIsRetried", Routine::Check, {Answer(404), Answer(200, AcmeBody)}, "Ok" + Acme, 2},
        RetryCase{"ThreeUnavailableGiveUnreachableWithEmptyRecord",
                  Routine::Check,
                  {Answer(503, AcmeBody), Answer(503, AcmeBody), Answer(503, AcmeBody)},
                  "Unreachable" + EmptyCheck,
                  3},
        RetryCase{
            "ThreeNoAnswers", Routine::Check, {NoAnswer(), NoAnswer(), NoAnswer()}, "Unreachable" + EmptyCheck, 3},
        RetryCase{
            "BrokenOffAnswerIsRetried",
            Routine::Check,
            {Answer(200, R"({"comp)", "transfer closed with outstanding read data remaining"), Answer(200, AcmeBody)},
            "Ok" + Acme,
            2}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the status check, a 200 whose body is empty or unreadable is final here and gives an
// empty list. The 4xx answers shown are final too, 404 included: the service's message is passed
// on, or a text with the status number if the message is missing or empty, and the reason is kept
// either way. Answers of 500 and 502 are retried, and their message and reason are not passed on.
INSTANTIATE_TEST_SUITE_P(
    Machines, RetryTest,
    testing::Values(
        RetryCase{"ListInServiceOrder",
                  Routine::Machines,
                  {Answer(200, TwoMachines)},
                  "list [3:Press;1:Lathe;] error='' reason=''",
                  1},
        RetryCase{"EmptyBodyGivesEmptyList", Routine::Machines, {Answer(200)}, "list [] error='' reason=''", 1},
        RetryCase{"NotJsonGivesEmptyList", Routine::Machines, {Answer(200, "oops")}, "list [] error='' reason=''", 1},
        RetryCase{"NoMachinesKeyGivesEmptyList",
                  Routine::Machines,
                  {Answer(200, R"({"message":"x"})")},
                  "list [] error='' reason=''",
                  1},
        RetryCase{"RefusedWithMessageAndReason",
                  Routine::Machines,
                  {Answer(403, R"({"message":"Machine history is off.","reason":"no_history"})")},
                  "no list, error='Machine history is off.' reason='no_history'",
                  1},
        RetryCase{"NotFoundWithoutBody",
                  Routine::Machines,
                  {Answer(404)},
                  "no list, error='Machine list not available (error 404).' reason=''",
                  1},
        RetryCase{"RefusedWithEmptyMessageKeepsReason",
                  Routine::Machines,
                  {Answer(400, R"({"message":"","reason":"bad"})")},
                  "no list, error='Machine list not available (error 400).' reason='bad'",
                  1},
        RetryCase{"ThreeBadGateways",
                  Routine::Machines,
                  {Answer(502), Answer(502), Answer(502)},
                  "no list, error='" + CantReach + "' reason=''",
                  3},
        RetryCase{"BadGatewayThenList",
                  Routine::Machines,
                  {Answer(502), Answer(200, TwoMachines)},
                  "list [3:Press;1:Lathe;] error='' reason=''",
                  2},
        RetryCase{"ServerErrorMessageIsNotShown",
                  Routine::Machines,
                  {Answer(500, R"({"message":"m","reason":"r"})"), Answer(500), Answer(500)},
                  "no list, error='" + CantReach + "' reason=''",
                  3},
        RetryCase{"NetworkDown",
                  Routine::Machines,
                  {NoAnswer(), NoAnswer(), NoAnswer()},
                  "no list, error='" + CantReach + "' reason=''",
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

// Success is judged by the status alone: 204 and 200 with no body both give true. 401 and 400 are
// final, while 404 and 426 are retried. So 426 ends the status check at once but costs three
// attempts here.
INSTANTIATE_TEST_SUITE_P(
    Agreement, RetryTest,
    testing::Values(
        RetryCase{"AcceptedAtOnce", Routine::Agreement, {Answer(204)}, "true", 1},
        RetryCase{
            "AcceptedAfterTwoServerErrors", Routine::Agreement, {Answer(500), Answer(500), Answer(200)}, "true", 3},
        RetryCase{"ThreeUnavailable", Routine::Agreement, {Answer(503), Answer(503), Answer(503)}, "false", 3},
        RetryCase{"WrongKeyIsFinal", Routine::Agreement, {Answer(401), Answer(200)}, "false", 1},
        RetryCase{"BadRequestIsFinal", Routine::Agreement, {Answer(400), Answer(200)}, "false", 1},
        RetryCase{"NotFoundIsRetried", Routine::Agreement, {Answer(404), Answer(200)}, "true", 2},
        RetryCase{"UpdateRequiredIsRetried", Routine::Agreement, {Answer(426), Answer(426), Answer(426)}, "false", 3},
        RetryCase{"NetworkDown", Routine::Agreement, {NoAnswer(), NoAnswer(), NoAnswer()}, "false", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing scripted the request stays in flight: the routine waits for
// it, holding it, and sends nothing else.
TEST_F(ClientTest, CheckWaitsForItsRequestWithoutRetrying) {
    bool done = false;
    // The callback refers to the local done, which has to stay alive as long as the routine can
    // still finish.
    Start(client.Check([&](CheckResult, CheckDto, std::string) { done = true; }));
    for (int i = 0; i < 100; ++i) Frame();
    EXPECT_FALSE(done);
    EXPECT_EQ(web.Count(), 1u);
    EXPECT_FALSE(web.Transfer(0).released);
    // Status 0 with an error text is a request that got no answer, which the routine should retry
    // and not report.
    web.Transfer(0).Complete(Answer(0, {}, "Operation timed out"));
    // One frame is enough to notice the end and let go of the request. Sending the next one in
    // this same frame would mean that the pause was skipped.
    Frame();
    EXPECT_TRUE(web.Transfer(0).released);
    EXPECT_EQ(web.Count(), 1u) << "the next attempt waits for its pause";
}

}  // namespace
}  // namespace tarvex
