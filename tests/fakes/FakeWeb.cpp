/*
 * Answers web requests from the test's script. Both ways of sending go through Begin, which keeps
 * the request and completes it at once if a scripted response is left. The app's handle and the
 * test share one state, so a response the test completes later is what the handle reports from
 * then on.
 */
#include "fakes/FakeWeb.h"

namespace tarvex {
namespace {

class FakeTransfer final : public WebTransfer {
public:
    explicit FakeTransfer(std::shared_ptr<FakeTransferState> s) : state(std::move(s)) {}
    ~FakeTransfer() override { state->released = true; }
    bool Done() const override { return state->done; }
    double UploadProgress() const override { return state->progress; }
    // A new response already holds status 200, so 0 is reported until the transfer is done.
    std::int64_t Status() const override { return state->done ? state->response.status : 0; }
    std::string Error() const override { return state->response.error; }
    WebFailure Failure() const override { return state->done ? state->response.failure : WebFailure::None; }
    std::string Body() const override { return state->response.body; }

private:
    std::shared_ptr<FakeTransferState> state;
};

}  // namespace

std::shared_ptr<FakeTransferState> FakeWeb::Begin(WebRequest request, bool detached) {
    auto s = std::make_shared<FakeTransferState>();
    s->request = std::move(request);
    s->detached = detached;
    if (!script.empty()) {
        s->Complete(script.front());
        script.pop_front();
    }
    // Sharing the state keeps it readable for the test after the app has dropped its handle.
    transfers.push_back(s);
    return s;
}

std::unique_ptr<WebTransfer> FakeWeb::Send(WebRequest request) {
    return std::make_unique<FakeTransfer>(Begin(std::move(request), false));
}

void FakeWeb::SendDetached(WebRequest request) { Begin(std::move(request), true); }

std::string HeaderOf(const WebRequest& request, const std::string& name) {
    // Names are compared with exact letter case, and the first match wins.
    for (const auto& [k, v] : request.headers)
        if (k == name) return v;
    return "<absent>";
}

std::string FieldOf(const WebRequest& request, const std::string& name) {
    for (const auto& f : request.form)
        if (f.name == name) return f.value;
    return "<absent>";
}

bool HasField(const WebRequest& request, const std::string& name) {
    for (const auto& f : request.form)
        if (f.name == name) return true;
    return false;
}

}  // namespace tarvex
