#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Keyboard.h"

namespace tarvex {

// An on-screen keyboard the test types on. Every keyboard opened stays in
// `opened`, so a test can see how it was opened and what became of it.
class FakeKeyboard final : public Keyboard {
public:
    struct State {
        std::string initialText;
        KeyboardOptions options;
        std::string text;  // what the user has typed; starts as the initial text
        bool visible = true;
        bool hidden = false;    // Hide was called
        bool released = false;  // the app let go of the handle
        bool failHide = false;
    };

    bool Available() const override { return available; }
    std::unique_ptr<KeyboardHandle> Open(std::string_view text, const KeyboardOptions& options) override {
        auto state = std::make_shared<State>();
        state->initialText = std::string(text);
        state->text = std::string(text);
        state->options = options;
        opened.push_back(state);
        return std::make_unique<Handle>(state);
    }

    // The keyboard opened last.
    State& Current() { return *opened.back(); }

    bool available = true;
    std::vector<std::shared_ptr<State>> opened;

private:
    class Handle final : public KeyboardHandle {
    public:
        explicit Handle(std::shared_ptr<State> state) : state(std::move(state)) {}
        ~Handle() override { state->released = true; }
        std::string Text() const override { return state->text; }
        bool Visible() const override { return state->visible; }
        bool Hide() override {
            state->hidden = true;
            if (state->failHide) return false;
            state->visible = false;
            return true;
        }

    private:
        std::shared_ptr<State> state;
    };
};

}  // namespace tarvex
