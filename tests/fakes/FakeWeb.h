#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Web.h"

namespace tarvex {

struct FakeResponse {
    std::int64_t status = 200;
    std::string body;
    std::string error;
    WebFailure failure = WebFailure::None;
};

// One transfer as the test sees it: it may be completed or given upload
// progress at any time, and it remembers whether the app released it.
struct FakeTransferState {
    WebRequest request;
    bool detached = false;
    bool done = false;
    bool released = false;
    double progress = 0.0;
    FakeResponse response;

    void Complete(FakeResponse r) {
        response = std::move(r);
        progress = 1.0;
        done = true;
    }
};

// A web port that answers from a script. Each Send takes the next scripted
// response and completes at once; with the script empty the transfer stays
// in flight until the test completes it through Transfer(i).
class FakeWeb final : public Web {
public:
    void Respond(std::int64_t status, std::string body = {}, std::string error = {}) {
        script.push_back({status, std::move(body), std::move(error), WebFailure::None});
    }
    // No HTTP response at all, as after a refused connection or a time-out.
    void Fail(std::string error = "Couldn't connect to server", WebFailure failure = WebFailure::None) {
        script.push_back({0, {}, std::move(error), failure});
    }

    std::unique_ptr<WebTransfer> Send(WebRequest request) override;
    void SendDetached(WebRequest request) override;

    std::size_t Count() const { return transfers.size(); }
    FakeTransferState& Transfer(std::size_t i) { return *transfers.at(i); }
    FakeTransferState& Last() { return *transfers.back(); }
    const WebRequest& Request(std::size_t i) const { return transfers.at(i)->request; }

    std::deque<FakeResponse> script;
    std::vector<std::shared_ptr<FakeTransferState>> transfers;

private:
    std::shared_ptr<FakeTransferState> Begin(WebRequest request, bool detached);
};

// Value of a header, or "<absent>" so a missing header reads clearly in a failed expectation.
std::string HeaderOf(const WebRequest& request, const std::string& name);
// Value of a form field, or "<absent>".
std::string FieldOf(const WebRequest& request, const std::string& name);
bool HasField(const WebRequest& request, const std::string& name);

}  // namespace tarvex
