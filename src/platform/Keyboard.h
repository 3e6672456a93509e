#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarvex {

// How the on-screen keyboard opens. It is always the device's default
// keyboard type, never masked, never alert-styled, with no placeholder.
struct KeyboardOptions {
    bool autocorrection = false;
    bool multiline = false;
    int characterLimit = 0;  // 0: no limit
};

// One open on-screen keyboard. Releasing the handle forgets the keyboard; it
// does not hide it.
class KeyboardHandle {
public:
    virtual ~KeyboardHandle() = default;
    // The text typed so far; empty when the keyboard reports none.
    virtual std::string Text() const = 0;
    // False once the user pressed done, cancelled, or the keyboard lost focus.
    virtual bool Visible() const = 0;
    // Makes the keyboard inactive. Some devices fail to; false then.
    virtual bool Hide() = 0;
};

// The device's on-screen keyboard, where it has one.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // False on devices with a physical keyboard only; text is then edited in place.
    virtual bool Available() const = 0;
    // The keyboard showing the text; null when it could not be opened.
    virtual std::unique_ptr<KeyboardHandle> Open(std::string_view text, const KeyboardOptions& options) = 0;
};

}  // namespace tarvex
