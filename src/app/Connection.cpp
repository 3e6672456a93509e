/*
 * Keeps serverState in step with the network and the service, and turns it into the status line
 * and the connection row. CheckConnection asks the service, OnCheckDone maps the result to a
 * state, and ApplyCheck takes over the company's settings. UpdateNetwork, which compares the
 * network with the last one seen, starts a check when a connection comes back. checkCause holds
 * the reason for the last unreachable result and is added to the offline texts.
 */
#include <utility>

#include "app/Agreement.h"
#include "app/TarvexApp.h"
#include "platform/Clock.h"
#include "platform/Network.h"
#include "platform/Prefs.h"

namespace tarvex {

Task TarvexApp::CheckConnection() {
    // One check at a time: a call during a running check is dropped, not queued.
    if (checkRunning) co_return;
    serverState = ServerState::Checking;
    checkRunning = true;
    ShowConnectionStatus();
    // Without a network no request is made, but the end of the check is still recorded in
    // lastCheckAt.
    if (!HasNetwork(platform.network.Current())) {
        serverState = ServerState::NoNetwork;
    } else {
        // Held in a named variable for the same reason as in Send: GCC 12 destroys temporaries of
        // a co_await expression twice. The cause is stored before OnCheckDone, which decides
        // whether it is kept.
        Task check = server.Check([this](CheckResult result, CheckDto record, std::string cause) {
            checkCause = std::move(cause);
            OnCheckDone(result, record);
        });
        co_await check;
    }
    lastCheckAt = Now();
    checkRunning = false;
    ShowConnectionStatus();
}

void TarvexApp::OnCheckDone(CheckResult result, const CheckDto& record) {
    // Any response from the service makes an earlier cause stale.
    if (result != CheckResult::Unreachable) checkCause.clear();
    switch (result) {
        case CheckResult::Ok:
            serverState = ServerState::Connected;
            break;
        case CheckResult::WrongAppKey:
            serverState = ServerState::WrongKey;
            break;
        case CheckResult::UpdateRequired:
            serverState = ServerState::UpdateRequired;
            break;
        case CheckResult::Unreachable:
            serverState = Unreachable(platform.network.Current());
            break;
    }
    ApplyCheck(result, record);
}

void TarvexApp::TryAgain() { Run(CheckConnection()); }

// Acts on changes only. A change with a network both before and after just updates lastReach.
void TarvexApp::UpdateNetwork() {
    const Reachability now = platform.network.Current();
    if (now == lastReach) return;
    const Reachability before = std::exchange(lastReach, now);
    if (HasNetwork(now) && !HasNetwork(before)) Run(CheckConnection());
    // A running check decides the state itself when it ends.
    if (!HasNetwork(now) && !checkRunning) {
        serverState = ServerState::NoNetwork;
        ShowConnectionStatus();
    }
}

// No response came, so the network decides whose fault it looks like. Failed questions use this
// too, for status 0.
ServerState TarvexApp::Unreachable(Reachability now) {
    return HasNetwork(now) ? ServerState::Offline : ServerState::NoNetwork;
}

void TarvexApp::ApplyCheck(CheckResult result, const CheckDto& record) {
    // After any other result the company, warning and history setting of the last good check stay.
    if (result != CheckResult::Ok) return;
    company = record.company;
    warning = record.warning;
    SetHistory(record.history);
    if (TermsResendAsked(record)) Run(SendAgreement());
}

// True only when the service names other terms than this app's and the stored agreement is for
// this app's version. If the technician has not accepted that version, there is nothing to send
// again.
bool TarvexApp::TermsResendAsked(const CheckDto& record) const {
    // The service names the terms it expects; an empty name still differs from ours.
    if (!record.termsVersion || *record.termsVersion == Agreement::Version) return false;
    return platform.prefs.Get("agreementVersion") == Agreement::Version;
}

std::string TarvexApp::ConnectionStatusText() const {
    // With the cause "timeout" the offline text reads "Can't reach the server - timeout".
    const std::string because = checkCause.empty() ? "" : " - " + checkCause;
    switch (serverState) {
        case ServerState::Checking:
            return "Checking the connection...";
        case ServerState::Connected:
            return "Ready";
        case ServerState::WrongKey:
            return "Wrong app key";
        case ServerState::UpdateRequired:
            return "Update required";
        case ServerState::Offline:
            return "Can't reach the server" + because;
        case ServerState::NoNetwork:
            break;
    }
    return "No network";
}

// The status line follows the connection only while it still shows what the
// connection last put there: an answer or a warning said since is newer.
void TarvexApp::ShowConnectionStatus() {
    // Compare before connectionStatus is overwritten. If status is "Answer received" and
    // connectionStatus is "Checking the connection...", they differ, so the answer's line stays
    // and only connectionStatus becomes "Ready".
    if (status == connectionStatus) status = ConnectionStatusText();
    connectionStatus = ConnectionStatusText();
}

// Marks the text as the connection's own, so the next ShowConnectionStatus may replace it.
void TarvexApp::SetConnectionStatus(std::string text) {
    status = std::move(text);
    connectionStatus = status;
}

// Only the connected row carries the company's warning; the others leave that part empty even
// while the member still holds one.
ConnectionRow TarvexApp::ConnectionRowText() const {
    using Style = ConnectionRow::Style;
    switch (serverState) {
        case ServerState::Checking:
            return {"Checking connection... (can take up to 1 minute)", Style::Small, false, {}};
        case ServerState::Connected:
            return {company.empty() ? "Connected" : "Connected - " + company, Style::Ok, false, warning};
        case ServerState::WrongKey:
            return {"Wrong app key - ask the administrator for an updated app", Style::Bad, true, {}};
        case ServerState::UpdateRequired:
            return {"Update required - install the latest version of the app", Style::Bad, true, {}};
        case ServerState::Offline:
            return {checkCause.empty() ? "Server not reachable" : "Server not reachable - " + checkCause,
                    Style::Bad,
                    true,
                    {}};
        case ServerState::NoNetwork:
            break;
    }
    return {"No network - check Wi-Fi or mobile data", Style::Bad, true, {}};
}

}  // namespace tarvex
