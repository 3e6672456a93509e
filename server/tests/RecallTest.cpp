// The offline guide recalls a machine's earlier exchanges through the
// service: the machine's own, saved by its company, and no other's.

#include <gtest/gtest.h>

#include "TestService.h"
#include "UtcClock.h"
#include "store/History.h"

namespace tarvex::server {
namespace {

// Asks questions as two companies and looks in the replies for the sentence that quotes an earlier
// exchange. The fields build on one another in the order they are declared: the service first,
// then the companies, then the machines under them by company name, so that order must stay. Ask
// sends one question and returns the reply, and two of the tests move the service's clock between
// questions to set their age.
class RecallTest : public ::testing::Test {
protected:
    TestService service;
    std::string acme = service.AddCompany("Acme", true);
    std::string other = service.AddCompany("Other", true);
    std::int64_t press = service.AddMachine("Acme", "Press 4");
    std::int64_t conveyor = service.AddMachine("Acme", "Conveyor 2");
    std::int64_t othersPress = service.AddMachine("Other", "Press 4");
    std::unique_ptr<httplib::SSLClient> client = service.Client();

    std::string Ask(const std::string& key, const std::string& session, const std::string& text, std::int64_t machine) {
        httplib::Params form = {{"sessionId", session}, {"text", text}, {"historyMachineId", std::to_string(machine)}};
        auto answer = BodyJson(client->Post("/api/ask", AppHeaders(key), form));
        // A question that was not saved could not be recalled later, so a failure here explains a
        // missing recall further on; it is recorded and the test goes on.
        EXPECT_EQ(answer["historySaved"], true);
        return answer["reply"].get<std::string>();
    }
};

TEST_F(RecallTest, AQuestionAskedAgainOnTheMachineRecallsTheEarlierOne) {
    const std::string first = Ask(acme, std::string(32, '1'), "The motor will not start", press);
    EXPECT_EQ(first.find("this machine had"), std::string::npos) << "nothing before it";
    service.Clock().Advance(7 * 24 * 60 * 60);

    // Asked in a new session, so the quote must come from the machine's history and not from the
    // running conversation.
    const std::string again = Ask(acme, std::string(32, '2'), "motor not starting again", press);
    // The clock has moved on by now, so seven days are taken off to get the day of the first
    // question.
    const std::string said = "On " + FormatUtcDay(service.Clock().NowSeconds() - 7 * 24 * 60 * 60) +
                             " this machine had: The motor will not start - the answer then: ";
    EXPECT_NE(again.find(said), std::string::npos) << again;

    EXPECT_EQ(Ask(acme, std::string(32, '3'), "motor not starting again", conveyor).find("this machine had"),
              std::string::npos)
        << "another machine of the company";
    EXPECT_EQ(Ask(other, std::string(32, '4'), "motor not starting again", othersPress).find("this machine had"),
              std::string::npos)
        << "the same machine name in another company";
}

// A fault code said again is the same fault, whatever else is said; the
// recall tells what the technician said worked after that answer, and an
// exchange of another session on the machine in between does not hide it.
TEST_F(RecallTest, TheSameCodeRecallsTheFixThatWorked) {
    const std::string fixing(32, '6');
    Ask(acme, fixing, "the drive on the press shows E07 and stops", press);
    Ask(acme, std::string(32, '7'), "the belt is slipping", press);
    Ask(acme, fixing, "it was the cooling fan, replaced it and it runs", press);
    service.Clock().Advance(24 * 60 * 60);

    // Both passes share one session, so the second runs with the first pass's E07 question already
    // saved, and must still quote the older fault and its fix.
    for (const char* again : {"E07 is showing again", "e zero seven again"}) {
        SCOPED_TRACE(again);
        const std::string reply = Ask(acme, std::string(32, '8'), again, press);
        EXPECT_NE(reply.find("this machine had: the drive on the press shows E07 and stops"), std::string::npos)
            << reply;
        EXPECT_NE(reply.find("Then: it was the cooling fan, replaced it and it runs."), std::string::npos) << reply;
    }
}

TEST_F(RecallTest, ACodeSpelledOutIsMatchedAsTypedAndKeptAsHeard) {
    const std::string heard = "the plc shows sixteen hash eight zero one two";
    EXPECT_NE(Ask(acme, std::string(32, '5'), heard, press).find("code 16#8012"), std::string::npos);
    // Read from the database, as the reply shows the code form 16#8012 while the stored question
    // must keep the spoken words.
    auto saved = service.Db().Read([&](Connection& c) { return ListHistory(c, press); });
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].question, heard);
}

}  // namespace
}  // namespace tarvex::server
