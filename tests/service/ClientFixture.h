#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes/FakeClock.h"
#include "fakes/FakeDeviceInfo.h"
#include "fakes/FakeDiagnosticLog.h"
#include "fakes/FakeWeb.h"
#include "platform/Task.h"
#include "service/ServerClient.h"

namespace tarvex {

// A key of the right shape, made here so no real key is ever written down.
inline std::string TestKey() {
    std::string key;
    for (int i = 0; i < 64; ++i) key += "0123456789abcdef"[(i * 7) % 16];
    return key;
}

inline FakeResponse Answer(std::int64_t status, std::string body = {}, std::string error = {}) {
    return {status, std::move(body), std::move(error), WebFailure::None};
}
inline FakeResponse NoAnswer(WebFailure failure = WebFailure::None) {
    return {0, {}, "Couldn't connect to server", failure};
}

// A client on a scripted web with the app clock under the test's control.
// It records when each request went out and when the routine let go of it,
// so pauses can be measured between a release and the next request.
class ClientTest : public ::testing::Test {
protected:
    static constexpr double FrameSeconds = 0.25;

    FakeClock clock;
    FakeDiagnosticLog diag;
    FakeWeb web;
    FakeDeviceInfo device;
    ServerClient client{web, AppSecrets{"https://tarvex.test", TestKey(), {}}, device, diag};
    Scheduler scheduler{clock, diag};

    std::vector<double> sentAt;
    std::vector<double> releasedAt;
    double doneAt = -1.0;

    void Script(const std::vector<FakeResponse>& responses) {
        for (const auto& r : responses) web.script.push_back(r);
    }

    void Start(Task task) {
        scheduler.Start(std::move(task));
        Observe();
    }

    void Frame() {
        clock.Advance(FrameSeconds);
        scheduler.Tick();
        Observe();
    }

    // Frames until every routine has ended; bounded so a routine that never
    // ends fails the test instead of hanging it.
    void RunToEnd() {
        for (int i = 0; i < 4000 && scheduler.Running() > 0; ++i) Frame();
        ASSERT_EQ(scheduler.Running(), 0u) << "routine did not end";
    }

    void MarkDone() { doneAt = clock.Now(); }

    // Time from the release of each request to the sending of the next one.
    std::vector<double> Pauses() const {
        std::vector<double> pauses;
        for (std::size_t i = 1; i < sentAt.size(); ++i) pauses.push_back(sentAt[i] - releasedAt[i - 1]);
        return pauses;
    }

    bool AllReleased() {
        for (std::size_t i = 0; i < web.Count(); ++i)
            if (!web.Transfer(i).detached && !web.Transfer(i).released) return false;
        return true;
    }

private:
    void Observe() {
        while (sentAt.size() < web.Count()) {
            sentAt.push_back(clock.Now());
            releasedAt.push_back(-1.0);
        }
        for (std::size_t i = 0; i < web.Count(); ++i)
            if (web.Transfer(i).released && releasedAt[i] < 0) releasedAt[i] = clock.Now();
    }
};

}  // namespace tarvex
