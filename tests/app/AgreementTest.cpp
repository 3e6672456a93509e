/*
 * Tests how two stored values, the accepted terms version and the key of the last successful
 * report, decide what start-up shows and sends. Accepting stores the version at once, but the
 * report's key only after a good answer, so that a later start-up repeats a lost report. The final
 * test checks the text that both notices share.
 */
#include "AppFixture.h"
#include "app/Agreement.h"

namespace tarvex {
namespace {

// One start-up: what is stored before it and what must follow.
struct Launch {
    std::string storedVersion;  // empty: never written
    std::string storedSentFor;
    bool showsTerms;
    bool reports;
};

// GoogleTest finds this overload through the type's namespace and uses it to describe a failing
// case.
void PrintTo(const Launch& c, std::ostream* os) {
    *os << "version '" << c.storedVersion << "' sent for '" << c.storedSentFor << "'";
}

class LaunchTest : public AppTest, public ::testing::WithParamInterface<Launch> {};

TEST_P(LaunchTest, StartUpDecidesTheTermsScreenAndTheReport) {
    // The fixture has stored accepted terms. An empty parameter must leave its entry missing, not
    // write an empty one.
    prefs.values.clear();
    if (!GetParam().storedVersion.empty()) prefs.values["agreementVersion"] = GetParam().storedVersion;
    if (!GetParam().storedSentFor.empty()) prefs.values["agreementSentFor"] = GetParam().storedSentFor;
    Make().Start();
    EXPECT_EQ(app->showAgreement, GetParam().showsTerms);
    // The safety notice is due in every row, whatever is stored.
    EXPECT_TRUE(app->showSafety);
    EXPECT_EQ(Sent("/api/agreement"), GetParam().reports ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rules, LaunchTest,
                         ::testing::Values(Launch{"", "", true, false},                                  // first launch
                                           Launch{"2025-01-01", std::string(AcceptedKey), true, false},  // newer terms
                                           Launch{"2026-11-25", std::string(AcceptedKey), false, false},  // all done
                                           Launch{"2026-11-25", "", false, true},                         // report lost
                                           Launch{"2026-11-25", "other-device-commercial|2026-11-25", false,
                                                  true}));  // new identity

TEST_F(AppTest, AcceptingStoresTheVersionSkipsTheSafetyNoticeAndReports) {
    prefs.values.clear();
    Make().Start();
    app->convScroll = {0, 300};
    // Queued after Start, so that the report takes it and not the start-up status check.
    web.Respond(200);
    app->AcceptAgreement();
    EXPECT_EQ(prefs.values["agreementVersion"], "2026-11-25");
    EXPECT_FALSE(app->showAgreement);
    EXPECT_FALSE(app->showSafety);
    EXPECT_EQ(app->convScroll.y, 0);
    ASSERT_EQ(Sent("/api/agreement"), 1u);
    // The report waits in a routine: its answer is taken in on the next frame.
    EXPECT_TRUE(app->agreementSending);
    Frame();
    EXPECT_FALSE(app->agreementSending);
    EXPECT_EQ(prefs.values["agreementSentFor"], AcceptedKey);
    EXPECT_EQ(HeaderOf(To("/api/agreement")[0]->request, "X-App-Key"), std::string(64, 'a'));
}

TEST_F(AppTest, AFailedReportLeavesTheKeyForTheNextStartUp) {
    prefs.values.clear();
    Make().Start();
    web.Respond(401);
    app->AcceptAgreement();
    Frame();
    EXPECT_FALSE(app->agreementSending);
    EXPECT_EQ(prefs.Get("agreementSentFor"), "");

    app.reset();
    // The first answer is for the status check, the second for the repeated report.
    web.Respond(200, "{}");
    web.Respond(200);
    Make().Start();
    EXPECT_FALSE(app->showAgreement);
    // The fake web outlives the app, so the count includes the failed report.
    EXPECT_EQ(Sent("/api/agreement"), 2u);
}

TEST_F(AppTest, DismissingTheSafetyNoticeScrollsTheTextBackUp) {
    Make().Start();
    app->convScroll = {0, 120};
    app->DismissSafety();
    EXPECT_FALSE(app->showSafety);
    EXPECT_FALSE(app->showAgreement);
    EXPECT_EQ(app->convScroll.y, 0);
    EXPECT_EQ(Sent("/api/agreement"), 0u);
}

TEST(AgreementText, NamesTheVersionedTermsAndTheOperatorPages) {
    const std::string text = Agreement::Text("I agree");
    EXPECT_TRUE(text.starts_with("TERMS OF USE\n\n1. "));
    // Each point follows a blank line; the missing twelfth below pins the number at eleven.
    for (int point = 1; point <= 11; ++point)
        EXPECT_NE(text.find("\n\n" + std::to_string(point) + ". "), std::string::npos) << point;
    EXPECT_EQ(text.find("\n\n12. "), std::string::npos);
    EXPECT_NE(text.find(TARVEX_TERMS_URL), std::string::npos);
    EXPECT_NE(text.find(TARVEX_PRIVACY_URL), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("By saying or tapping \"I agree\" you confirm that you are a qualified professional "
                       "and you accept these terms, the full Terms of Service and the Privacy Policy."));
    // Only the button's name differs between the two screens.
    std::string safety = Agreement::Text("I understand");
    safety.replace(safety.find("I understand"), 12, "I agree");
    EXPECT_EQ(safety, text);
}

}  // namespace
}  // namespace tarvex
