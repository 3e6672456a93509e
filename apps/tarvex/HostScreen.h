#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>

#include "FramePacer.h"

namespace tarvex {

class Gui;
struct Options;

// Where the main loop shows the app: a window, or the headless text screen.
class HostScreen {
public:
    // What the window system said since the last pump.
    struct Input {
        bool close = false;
        std::optional<bool> focused;
        std::optional<bool> minimized;
    };

    virtual ~HostScreen() = default;

    // The toolkit adapter the app's controls go to.
    virtual Gui& Adapter() = 0;
    virtual Input Pump() = 0;
    // Runs one frame's GUI events (input events, layout, repaint), calling
    // onGui for each, and shows what the repaint drew.
    virtual void Draw(const std::function<void()>& onGui) = 0;
    virtual void KeepAwake() = 0;
    // Seconds from the last draw until the screen needs another by itself
    // (frames still settling after input, a caret's blink); infinity when
    // only input or the app will change it.
    virtual double SecondsToChange() const = 0;
    // Where the loop sleeps between frames; null for the pacer's own.
    virtual FramePacer::Sleeper* Sleeper() = 0;
    // No window: each new screen is printed as text instead.
    virtual bool Headless() const = 0;
};

// A window unless the options ask for headless, or no window can be had; the
// reason for falling back goes to `notes`.
std::unique_ptr<HostScreen> OpenHostScreen(const Options& options, std::ostream& notes);

}  // namespace tarvex
