#pragma once

namespace tarvex {

// What the app asks of the platform that runs it.
class Host {
public:
    virtual ~Host() = default;
    // Keeps the display from dimming or sleeping for as long as the app runs.
    virtual void KeepScreenAwake() = 0;
    // Ends the app after the current frame; the host then calls the quit handler.
    virtual void Quit() = 0;
};

}  // namespace tarvex
