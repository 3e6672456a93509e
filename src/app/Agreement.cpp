/*
 * Decides at start-up whether the terms must be shown, stores their acceptance and reports it to
 * the server. Two preferences carry the state: the accepted version, and the device and version
 * last reported. StartAgreementRule reads them; AcceptAgreement writes the first and starts
 * SendAgreement, which writes the second only after a successful report. Acceptance therefore
 * holds on the device even while reports fail.
 */
#include "app/Agreement.h"

#include "app/TarvexApp.h"
#include "platform/Prefs.h"

#ifndef TARVEX_TERMS_URL
#error "TARVEX_TERMS_URL must be set by the build"
#endif
#ifndef TARVEX_PRIVACY_URL
#error "TARVEX_PRIVACY_URL must be set by the build"
#endif

namespace tarvex {
namespace {

// TermsResendAsked in Connection.cpp reads this preference by its literal name, so a rename has to
// be made there too.
constexpr const char* VersionKey = "agreementVersion";
// Holds an AgreementKey, so a new device id or a new version makes the stored value stale and
// brings another report.
constexpr const char* SentForKey = "agreementSentFor";

// Acceptance hangs on Agreement::Version alone: text changed here under the same version is not
// shown again to those who accepted it. The raw string keeps its line breaks, and the empty line
// at its end makes the sentence added by BuildBody a paragraph of its own.
constexpr std::string_view TermsBody = R"(TERMS OF USE

1. For qualified people only
This app is an aid that offers suggestions. It is not training and it does not take the place of a qualified electrician. Use it only if you are a trained, qualified professional; electrical fault-finding is for qualified electricians only. Anyone else must not use the app or act on what it says.

2. Your safety is your responsibility
You alone are responsible for your safety and for keeping every safety rule on every job, including lockout/tagout, NFPA 70E, the personal protective equipment the work requires and the procedures of the site. The app never replaces any of these.

3. The AI can be wrong
Every answer is a suggestion. Check readings, drawings and steps before you act on them. If anything seems unsafe or unclear, stop.

4. Lock out first
Before you work on any equipment, lock out and release every source of energy: electrical, mechanical, pneumatic, hydraulic, chemical, thermal and stored energy. Then verify that no energy is left.

5. Meters
Use a meter and test leads rated for the voltage you measure. Set the meter to the right function (volts, ohms or amps) before every test. Measure resistance only on a circuit that is locked out.

6. Guards and interlocks
Never bypass a guard, an interlock or any safety device because the app told you to.

7. Privacy
Images and conversations are used only during the session, deleted when it ends and never used to train AI. The one exception is machine history: when your company has that option and a machine is picked at the start of a session, the images and conversation of that session are saved under the machine for your company. Your company's devices and account administrators can see them; they are kept until your company deletes them, and no longer than 6 months after the option ends. Choosing Skip keeps a session from being saved. Saved sessions are never used to train AI either.

8. What is recorded
For billing we record which device is used and how much: the number of questions and the amount of AI used. Questions and images are not kept, except under machine history (point 7).

9. Images
Do not take images of people or of confidential documents.

10. No guarantee
The app is provided as is. Its maker and the maker's members, managers and employees are not liable for damage, downtime or injury that results from its use.

11. Disputes
The law of the maker's home jurisdiction applies. If you or your company sue the maker and the maker wins, you pay the maker's attorneys' fees and legal costs.

)";

// Everything up to the closing sentence, which names the button of the screen showing it.
std::string BuildBody() {
    std::string text(TermsBody);
    text += "The full Terms of Service are at ";
    text += TARVEX_TERMS_URL;
    text += " and the Privacy Policy is at ";
    text += TARVEX_PRIVACY_URL;
    text += ".\n\n";
    return text;
}

}  // namespace

std::string Agreement::Text(std::string_view button) {
    // Built on the first call and kept. The button sentence goes onto a copy, so the sentences of
    // earlier calls do not pile up in the body.
    static const std::string body = BuildBody();
    std::string text = body;
    text += "By saying or tapping \"";
    text += button;
    text +=
        "\" you confirm that you are a qualified professional and you accept these terms, the full Terms of Service "
        "and the Privacy Policy.";
    return text;
}

std::string TarvexApp::AgreementKey() const { return server.DeviceId() + "|" + std::string(Agreement::Version); }

void TarvexApp::StartAgreementRule() {
    // Tested for equality, not order: a stored version that is newer than this one shows the terms
    // just as an older one does.
    showAgreement = platform.prefs.Get(VersionKey) != Agreement::Version;
    // Until the terms are accepted there is nothing to report; accepting reports it.
    if (showAgreement) return;
    if (platform.prefs.Get(SentForKey) != AgreementKey()) Run(SendAgreement());
}

void TarvexApp::AcceptAgreement() {
    // Stored before the report starts, so a failed report does not bring the terms back;
    // StartAgreementRule sees the unmatched key and sends again.
    platform.prefs.Set(VersionKey, Agreement::Version);
    // In the launch that accepts the terms, the safety notice does not follow them.
    showSafety = false;
    showAgreement = false;
    convScroll = {};
    Run(SendAgreement());
    // With the safety notice skipped, DismissSafety does not get to ask for the permissions, so it
    // happens here.
    AskPermissions();
}

void TarvexApp::DismissSafety() {
    showSafety = false;
    convScroll = {};
    AskPermissions();
}

Task TarvexApp::SendAgreement() {
    // Start-up, acceptance and a server check can each start a report. One that comes while
    // another is under way is dropped, not queued.
    if (agreementSending) co_return;
    agreementSending = true;
    // The task has its own variable for the reason given in Send: GCC 12 destroys temporaries of a
    // co_await expression twice.
    TaskOf<bool> report = server.ReportAgreement(std::string(Agreement::Version));
    const bool accepted = co_await report;
    // A failed report leaves the key unchanged, so the next start-up sends it again.
    if (accepted) platform.prefs.Set(SentForKey, AgreementKey());
    agreementSending = false;
}

}  // namespace tarvex
