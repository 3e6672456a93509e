#pragma once

#include <memory>
#include <string_view>

#include "platform/Keyboard.h"

namespace tarvex {

// The desktop types on its physical keyboard straight into the text boxes, so
// it offers no on-screen keyboard.
class NoKeyboard final : public Keyboard {
public:
    bool Available() const override { return false; }
    std::unique_ptr<KeyboardHandle> Open(std::string_view, const KeyboardOptions&) override { return nullptr; }
};

}  // namespace tarvex
