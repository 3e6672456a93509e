#pragma once

#include <string>
#include <vector>

#include "ui/screens/ScreenFixture.h"

namespace tarvex {

// The controller with the glasses' service fake, on a chosen screen.
class GlassesTest : public ScreenTest {
public:
    // The tables of cases set the screen up through these.
    using AppTest::AskPending;
    using AppTest::Attach;
    using AppTest::Frame;
    TarvexApp& App() { return *app; }
    FakeCameraState& Camera() { return *camera.state; }

    // The safety notice of a later launch, the look built.
    void StartSafety() {
        StartConnected();
        Show();
    }
    // The terms screen of a first launch.
    void StartTerms() {
        prefs.values.clear();
        StartSafety();
    }
    // The main screen with the service connected, history off, nothing typed, no image.
    void StartExampleMain() {
        StartMain();
        Show();
    }

    // A phrase as the service hands it over, taken in the next frame.
    void Say(std::string phrase) {
        glasses.Hear(std::move(phrase));
        Frame();
    }
    std::vector<std::string> LastHandedOver() const {
        return glasses.handedOver.empty() ? std::vector<std::string>{} : glasses.handedOver.back();
    }
};

}  // namespace tarvex
