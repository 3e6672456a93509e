// The order in which a create answer is judged: a new machine, the
// service's own message, a text built from the status, no answer at all.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ClientFixture.h"

namespace tarvex {
namespace {

// One answer from the service and the single callback result it must lead to.
struct CreateCase {
    const char* name;
    FakeResponse response;
    // The callback's arguments as one string: either the machine with an empty error and reason,
    // or "no machine" with both texts.
    std::string outcome;
};

// Lets GoogleTest name the row in its messages instead of dumping the struct's bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class CreateMachineTest : public ClientTest, public testing::WithParamInterface<CreateCase> {};

// The outcomes are collected in a list, so a callback that ran twice would fail the comparison
// just as a wrong one would.
TEST_P(CreateMachineTest, DecidesOnceWithoutRetry) {
    // The spare machine would be created by a retry; it must stay unused, which the request count
    // of 1 confirms.
    Script({GetParam().response, Answer(200, R"({"id":99,"name":"spare"})")});
    std::vector<std::string> outcomes;
    // The callback receives both arguments whatever the result, so the error and reason are
    // printed beside a machine too and must be empty there. It captures the local list by
    // reference, which holds because RunToEnd finishes the routine before the test returns.
    Start(client.CreateMachine("Press 4", [&](std::optional<MachineDto> m, RequestFailure f) {
        const std::string& error = f.message;
        const std::string& reason = f.reason;
        outcomes.push_back(m ? "machine " + std::to_string(m->id) + ":" + m->name + " lastUsedUtc='" + m->lastUsedUtc +
                                   "' items=" + std::to_string(m->items) + " error='" + error + "' reason='" + reason +
                                   "'"
                             : "no machine, error='" + error + "' reason='" + reason + "'");
    }));
    RunToEnd();
    EXPECT_EQ(outcomes, std::vector<std::string>{GetParam().outcome});
    EXPECT_EQ(web.Count(), 1u);
    EXPECT_TRUE(AllReleased());
}

// Shared by the rows with status 0. The transport's own words, such as the timeout text, do not
// reach the caller's message.
const std::string CantReach = "no machine, error='Can't reach the server - check the network and try again.' reason=''";

// A machine needs both a success status and a non-zero id: 200 with id 0 fails, and so does 403
// with id 5. Once there is a machine, a message beside it is ignored, and lastUsedUtc and items
// stay at '' and 0 even when the body says "x" and 5. Without one, the service's message comes
// first, then a text built from the status, as in "error 409".
INSTANTIATE_TEST_SUITE_P(
    Answers, CreateMachineTest,
    testing::Values(CreateCase{"Created",
                               Answer(200, R"({"id":17,"name":"Press 4","created":true,"lastUsedUtc":"x","items":5})"),
                               "machine 17:Press 4 lastUsedUtc='' items=0 error='' reason=''"},
                    CreateCase{"CreatedWithStatus201", Answer(201, R"({"id":1,"name":"A"})"),
                               "machine 1:A lastUsedUtc='' items=0 error='' reason=''"},
                    CreateCase{"MachineWinsOverMessage", Answer(200, R"({"id":17,"name":"A","message":"m"})"),
                               "machine 17:A lastUsedUtc='' items=0 error='' reason=''"},
                    CreateCase{"OkWithoutIdIsAFailureWithStatus", Answer(200, R"({"id":0,"name":"A"})"),
                               "no machine, error='That didn't work (error 200). Try again.' reason=''"},
                    CreateCase{"OkWithEmptyBody", Answer(200),
                               "no machine, error='That didn't work (error 200). Try again.' reason=''"},
                    CreateCase{"OkWithMessageButNoId", Answer(200, R"({"message":"Name taken","reason":"duplicate"})"),
                               "no machine, error='Name taken' reason='duplicate'"},
                    CreateCase{"ConflictWithMessage", Answer(409, R"({"message":"Already exists"})"),
                               "no machine, error='Already exists' reason=''"},
                    CreateCase{"ConflictWithoutBody", Answer(409),
                               "no machine, error='That didn't work (error 409). Try again.' reason=''"},
                    CreateCase{"RefusedWithIdIsNoMachine", Answer(403, R"({"id":5,"name":"x"})"),
                               "no machine, error='That didn't work (error 403). Try again.' reason=''"},
                    CreateCase{"HistoryOff",
                               Answer(403, R"({"message":"Machine history is off.","reason":"no_history"})"),
                               "no machine, error='Machine history is off.' reason='no_history'"},
                    CreateCase{"LargeStatusInDecimal", Answer(599, "x"),
                               "no machine, error='That didn't work (error 599). Try again.' reason=''"},
                    CreateCase{"NoAnswer", NoAnswer(), CantReach},
                    CreateCase{"TimedOut", Answer(0, {}, "Operation timed out after 60000 milliseconds"), CantReach}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
