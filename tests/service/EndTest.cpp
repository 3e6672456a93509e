// The session end: the waited form runs its one request to completion; the
// quit-time form never waits and never fails.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "ClientFixture.h"

namespace tarvex {
namespace {

// The routine must stay alive as long as its request is open, and a 500 must end it like any other
// answer, without a second request.
TEST_F(ClientTest, EndLastsUntilItsRequestCompletesAndDoesNotRetry) {
    Start(client.End("s1"));
    // Twenty frames of 0.25 s are five seconds on the app clock, with the request still
    // unanswered.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(scheduler.Running(), 1u);
    web.Transfer(0).Complete(Answer(500));
    Frame();
    EXPECT_EQ(scheduler.Running(), 0u);
    EXPECT_EQ(web.Count(), 1u);
    EXPECT_TRUE(web.Transfer(0).released);
}

// EndNow is a plain call, not a routine: nothing is given to the scheduler and no frame runs, so
// the request must already be out, detached, when it returns.
TEST_F(ClientTest, EndNowReturnsAtOnceWithNoNetwork) {
    web.Fail();
    client.EndNow("s1");
    EXPECT_EQ(web.Count(), 1u);
    EXPECT_TRUE(web.Transfer(0).detached);
    EXPECT_EQ(scheduler.Running(), 0u);
}

// Both ways of sending throw, so the failure occurs whichever one the client uses.
class ThrowingWeb final : public Web {
public:
    std::unique_ptr<WebTransfer> Send(WebRequest) override { throw std::runtime_error("no transport"); }
    void SendDetached(WebRequest) override { throw std::runtime_error("no transport"); }
};

// Makes reading the device identifier fail, so the error comes from the client's own preparation
// and not from the transport.
class ThrowingDevice final : public DeviceInfo {
public:
    std::string UniqueId() const override { throw std::runtime_error("no identifier yet"); }
    std::string AppVersion() const override { return "1"; }
};

// The first client has a web that throws, the second a working web and a device that throws. The
// count of 0 shows that the second call gave up before anything was sent.
TEST(EndNowTest, SwallowsFailuresWhileBuildingAndSending) {
    FakeWeb web;
    FakeDeviceInfo device;
    FakeDiagnosticLog diag;
    ThrowingWeb brokenWeb;
    ThrowingDevice brokenDevice;
    EXPECT_NO_THROW(ServerClient(brokenWeb, AppSecrets{}, device, diag).EndNow("s"));
    EXPECT_NO_THROW(ServerClient(web, AppSecrets{}, brokenDevice, diag).EndNow("s"));
    EXPECT_EQ(web.Count(), 0u);
}

// Routines are never cancelled, but at shutdown the scheduler destroys what
// is still waiting; the request each one holds must go with it.
TEST(DiscardTest, RoutinesDestroyedInFlightReleaseTheirRequests) {
    FakeClock clock;
    FakeDiagnosticLog diag;
    FakeWeb web;
    FakeDeviceInfo device;
    ServerClient client{web, AppSecrets{"https://tarvex.test", TestKey(), {}}, device, diag};
    {
        Scheduler scheduler{clock, diag};
        scheduler.Start(client.Ask(
            "s", "", 0, "q", nullptr, [](std::string) {}, [](ReplyDto) {}, [](RequestFailure) {}));
        scheduler.Start(client.Check([](CheckResult, CheckDto, std::string) {}));
        scheduler.Start(client.End("s"));
        scheduler.Tick();
        ASSERT_EQ(web.Count(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(web.Transfer(i).released);
    }
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(web.Transfer(i).released) << "request " << i;
}

}  // namespace
}  // namespace tarvex
