/*
 * Takes the app over the fakes through its connection check and looks at what the outcome changes:
 * the server state, the connection row, the status line, the warning and the terms report. Answers
 * are queued with web.Respond or web.Fail before the step that sends the request; a request that
 * finds the queue empty stays in flight until a test completes it by hand. Frames then move the
 * clock and resume the waiting check. Some failures are tried again after a pause, so tests that
 * follow a check through its attempts run eight frames of 3 s.
 */
#include "AppFixture.h"

namespace tarvex {
namespace {

using Style = ConnectionRow::Style;
using ConnectionTest = AppTest;

TEST_F(ConnectionTest, StartWithoutNetworkSendsNothingAndChecksWhenItReturns) {
    network.now = Reachability::NoNetwork;
    Make().Start();
    EXPECT_EQ(app->serverState, ServerState::NoNetwork);
    EXPECT_EQ(web.Count(), 0u);
    const ConnectionRow row = app->ConnectionRowText();
    EXPECT_EQ(row.text, "No network - check Wi-Fi or mobile data");
    EXPECT_EQ(row.style, Style::Bad);
    EXPECT_TRUE(row.tryAgain);

    Frame();
    EXPECT_EQ(web.Count(), 0u);
    // Queued before the network returns, since the check goes out within the next frame. Its
    // answer is taken up one frame later, which is why two frames pass before Connected is
    // expected.
    web.Respond(200, R"({"company":"Acme"})");
    network.now = Reachability::MobileData;
    Frame();
    EXPECT_EQ(Sent("/api/check"), 1u);
    Frame();
    EXPECT_EQ(app->serverState, ServerState::Connected);
}

// The number of answers is also the number of requests expected, so each case states whether its
// status is tried again: 401 and 426 end the check at the first answer, while 500, 503 and 0 (no
// HTTP answer at all) use up three attempts before the state becomes Offline.
struct Outcome {
    std::vector<std::int64_t> answers;  // one per attempt
    ServerState state;
};

void PrintTo(const Outcome& c, std::ostream* os) {
    for (auto s : c.answers) *os << s << " ";
}

class CheckOutcomeTest : public AppTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(CheckOutcomeTest, OutcomeBecomesTheState) {
    for (auto status : GetParam().answers) web.Respond(status, "{}");
    Make().Start();
    EXPECT_EQ(app->serverState, ServerState::Checking);
    EXPECT_TRUE(app->checkRunning);
    // Moves the clock by 24 s, enough for three attempts and the pauses between them. For a case
    // with one answer the spare frames show that no further request follows.
    for (int i = 0; i < 8; ++i) Frame(3.0);
    EXPECT_EQ(app->serverState, GetParam().state);
    EXPECT_FALSE(app->checkRunning);
    EXPECT_EQ(Sent("/api/check"), GetParam().answers.size());
}

INSTANTIATE_TEST_SUITE_P(Results, CheckOutcomeTest,
                         ::testing::Values(Outcome{{200}, ServerState::Connected},
                                           Outcome{{401}, ServerState::WrongKey},
                                           Outcome{{426}, ServerState::UpdateRequired},
                                           Outcome{{500, 503, 0}, ServerState::Offline}));

TEST_F(ConnectionTest, ACheckAnswerThatIsNotJsonIsNotConnected) {
    for (int i = 0; i < 3; ++i) web.Respond(200, "<html>Sign in to the guest network</html>");
    Make().Start();
    for (int i = 0; i < 8; ++i) Frame(3.0);
    EXPECT_EQ(app->serverState, ServerState::Offline);
    EXPECT_EQ(app->ConnectionRowText().text, "Server not reachable - the service's answer was not understood");
    EXPECT_TRUE(diag.Contains("GET /api/check failed (status 200): the service's answer was not understood"));
}

// The status line says "Ready" only once the service answered, and says why
// it did not where the transport knows.
TEST_F(ConnectionTest, StatusLineWaitsForTheCheckAndNamesWhyItFailed) {
    Make().Start();
    EXPECT_EQ(app->status, "Checking the connection...");
    // Starts at 1 because the first attempt is already in flight: CheckTries - 1 failures are
    // queued for the later ones, and web.Last() then completes the first by hand. That has to
    // happen before the frames, while it is still the latest request.
    for (int i = 1; i < ServerClient::CheckTries; ++i)
        web.Fail("SSL certificate problem", WebFailure::CertificateNotFromCa);
    web.Last().Complete({0, {}, "SSL certificate problem", WebFailure::CertificateNotFromCa});
    for (int i = 0; i < 8; ++i) Frame(3.0);
    const std::string cause = "the service's certificate is not trusted by the CA file you gave";
    EXPECT_EQ(app->serverState, ServerState::Offline);
    EXPECT_EQ(app->status, "Can't reach the server - " + cause);
    EXPECT_EQ(app->ConnectionRowText().text, "Server not reachable - " + cause);

    CheckAgain();
    EXPECT_EQ(app->status, "Ready");
    EXPECT_EQ(app->ConnectionRowText().text, "Connected - Acme");
}

TEST_F(ConnectionTest, AReconnectClearsTheFailureOfAQuestionButNoNewerStatus) {
    StartConnected();
    web.Fail("Couldn't connect to server");
    app->message = "Motor hums";
    app->SendButton();
    Frame();
    EXPECT_EQ(app->status, "Can't reach the server");
    CheckAgain();
    EXPECT_EQ(app->status, "Ready");

    // A status other than the failure text belongs to something newer, so a successful check
    // leaves it as it is instead of writing "Ready".
    app->status = "Image ready - tap Talk or Send";
    CheckAgain();
    EXPECT_EQ(app->status, "Image ready - tap Talk or Send");
}

TEST_F(ConnectionTest, AQuestionRefusedForTheCertificateSaysSoOnTheStatusLine) {
    StartConnected();
    web.Fail("SSL certificate problem", WebFailure::CertificateNotFromCa);
    app->message = "Motor hums";
    app->SendButton();
    Frame();
    EXPECT_EQ(app->status, "Can't reach the server - the service's certificate is not trusted by the CA file you gave");
}

struct RowCase {
    ServerState state;
    std::string company;
    std::string text;
    Style style;
    bool tryAgain;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.text; }

class RowTest : public AppTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowTest, EachStateHasItsText) {
    Make();
    app->serverState = GetParam().state;
    app->company = GetParam().company;
    const ConnectionRow row = app->ConnectionRowText();
    EXPECT_EQ(row.text, GetParam().text);
    EXPECT_EQ(row.style, GetParam().style);
    EXPECT_EQ(row.tryAgain, GetParam().tryAgain);
}

// Try again is offered in the rows styled Bad, not while a check runs or once connected. The
// WrongKey case has a company set and still does not show it, and a connected row with an empty
// company drops the dash as well.
INSTANTIATE_TEST_SUITE_P(
    States, RowTest,
    ::testing::Values(
        RowCase{ServerState::Checking, "", "Checking connection... (can take up to 1 minute)", Style::Small, false},
        RowCase{ServerState::Connected, "Acme", "Connected - Acme", Style::Ok, false},
        RowCase{ServerState::Connected, "", "Connected", Style::Ok, false},
        RowCase{ServerState::WrongKey, "Acme", "Wrong app key - ask the administrator for an updated app", Style::Bad,
                true},
        RowCase{ServerState::UpdateRequired, "", "Update required - install the latest version of the app", Style::Bad,
                true},
        RowCase{ServerState::Offline, "", "Server not reachable", Style::Bad, true},
        RowCase{ServerState::NoNetwork, "", "No network - check Wi-Fi or mobile data", Style::Bad, true}));

TEST_F(ConnectionTest, WarningShowsUnderTheRowOnlyWhileConnectedAndALaterCheckClearsIt) {
    StartConnected(R"({"company":"Acme","warning":"Licence expires Friday"})");
    EXPECT_EQ(app->ConnectionRowText().warning, "Licence expires Friday");
    app->serverState = ServerState::Offline;
    EXPECT_EQ(app->ConnectionRowText().warning, "");

    CheckAgain();
    EXPECT_EQ(app->warning, "");
    EXPECT_EQ(app->ConnectionRowText().warning, "");
}

TEST_F(ConnectionTest, RejectedCheckKeepsTheCompanySettings) {
    StartConnected(R"({"company":"Acme","warning":"w"})");
    // A rejected answer is not read for settings: although this body names another company and
    // warning, those of the last accepted check stay.
    web.Respond(401, R"({"company":"Other","warning":"x"})");
    app->TryAgain();
    Frame();
    EXPECT_EQ(app->serverState, ServerState::WrongKey);
    EXPECT_EQ(app->company, "Acme");
    EXPECT_EQ(app->warning, "w");
}

TEST_F(ConnectionTest, TryAgainWhileACheckRunsChangesNothing) {
    Make().Start();
    app->TryAgain();
    app->OnPause(false);
    EXPECT_EQ(Sent("/api/check"), 1u);
    EXPECT_EQ(app->serverState, ServerState::Checking);
}

TEST_F(ConnectionTest, LosingTheNetworkOutsideACheckShowsAtOnce) {
    StartConnected();
    network.now = Reachability::NoNetwork;
    Frame();
    EXPECT_EQ(app->serverState, ServerState::NoNetwork);
    EXPECT_EQ(web.Count(), 1u);
}

TEST_F(ConnectionTest, LosingTheNetworkDuringACheckIsLeftToTheCheck) {
    Make().Start();
    network.now = Reachability::NoNetwork;
    Frame();
    EXPECT_EQ(app->serverState, ServerState::Checking);
    EXPECT_EQ(app->lastReach, Reachability::NoNetwork);

    // Two failures wait for the second and third attempts, and the first, still in flight, is
    // completed by hand. With a network, status 0 would end as Offline; with none when the check
    // ends, the state becomes NoNetwork.
    web.Fail();
    web.Fail();
    web.Last().Complete({0, "", "Couldn't resolve host"});
    for (int i = 0; i < 8; ++i) Frame(3.0);
    EXPECT_EQ(Sent("/api/check"), 3u);
    EXPECT_EQ(app->serverState, ServerState::NoNetwork);
}

TEST_F(ConnectionTest, SwitchingBetweenNetworksStartsNoCheck) {
    StartConnected();
    network.now = Reachability::MobileData;
    Frame();
    network.now = Reachability::LocalNetwork;
    Frame();
    EXPECT_EQ(Sent("/api/check"), 1u);
    EXPECT_EQ(app->serverState, ServerState::Connected);
}

TEST_F(ConnectionTest, CheckEndTimeIsRecorded) {
    web.Respond(500);
    web.Respond(200, "{}");
    Make().Start();
    // The clock starts at 5.0. The 500 is taken up at 6.0, the second attempt goes out at 9.0 and
    // its answer is taken up at 9.5, so lastCheckAt is the time the check ended, not the time of a
    // request.
    FrameAt(6.0);
    FrameAt(9.0);
    FrameAt(9.5);
    EXPECT_EQ(app->serverState, ServerState::Connected);
    EXPECT_EQ(app->lastCheckAt, 9.5);
}

struct Resend {
    std::string checkBody;
    std::string storedVersion;
    bool resends;
};

void PrintTo(const Resend& c, std::ostream* os) { *os << c.checkBody << " accepted " << c.storedVersion; }

class TermsResendTest : public AppTest, public ::testing::WithParamInterface<Resend> {};

// The fixture's agreementSentFor marks the terms as already reported, so a report here comes from
// the service naming another version. It also needs the current terms to have been accepted on
// this device, and it carries that accepted version, not the one the service named.
TEST_P(TermsResendTest, OtherTermsNamedByTheServiceReportTheAcceptedOnesAgain) {
    prefs.values["agreementVersion"] = GetParam().storedVersion;
    StartConnected(GetParam().checkBody);
    EXPECT_EQ(Sent("/api/agreement"), GetParam().resends ? 1u : 0u);
    if (GetParam().resends) {
        EXPECT_EQ(FieldOf(To("/api/agreement")[0]->request, "version"), "2026-11-25");
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, TermsResendTest,
                         ::testing::Values(Resend{R"({})", "2026-11-25", false},                             // absent
                                           Resend{R"({"termsVersion":"2026-11-25"})", "2026-11-25", false},  // ours
                                           Resend{R"({"termsVersion":""})", "2026-11-25", true},  // empty still differs
                                           Resend{R"({"termsVersion":"2027-01-01"})", "2026-11-25", true},
                                           Resend{R"({"termsVersion":"2027-01-01"})", "2025-01-01",
                                                  false}));  // not accepted here

TEST_F(ConnectionTest, TermsResendWhileAReportIsInFlightSendsNoSecond) {
    prefs.values.clear();
    // The check sent by Start takes this answer, so the report sent by AcceptAgreement finds none
    // and stays in flight. The frame then takes up the check's answer, which names other terms and
    // would otherwise ask for a report again.
    web.Respond(200, R"({"termsVersion":"2027-01-01"})");
    Make().Start();
    app->AcceptAgreement();
    ASSERT_EQ(Sent("/api/agreement"), 1u);
    Frame();
    EXPECT_EQ(app->serverState, ServerState::Connected);
    EXPECT_EQ(Sent("/api/agreement"), 1u);
}

}  // namespace
}  // namespace tarvex
